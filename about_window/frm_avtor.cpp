// The About window, built from one table of its controls as the main window is.
#include "about_window/frm_avtor.h"

#include <QIcon>
#include <QLabel>
#include <QMovie>
#include <QPalette>
#include <QPixmap>
#include <QShortcut>
#include <QStringView>

#include "runtime/forms/default_font.h"
#include "runtime/forms/screen_fit.h"
#include "runtime/forms/system_colors.h"
#include "runtime/forms/twips.h"

namespace {

struct Control {
    QStringView name;
    runtime::TwipsRect place;
    QStringView text;
    // A label with a movie shows that animation instead of text.
    QStringView movie;
};

constexpr Control kControls[] = {
    {u"imgTron", {360, 120, 1500, 1500}, {}, u":/avtor.gif"},
    {u"lblAvtro", {120, 1680, 1605, 195}, u"Автор: Команда Velmora", {}},
    {u"lblCity", {120, 2040, 1215, 195}, u"Г.Новосибирск", {}},
    {u"lblWWW", {120, 2400, 2055, 195}, u"Сайт: www.velmora.example", {}},
    {u"lblMail", {120, 2760, 2115, 195}, u"E-Mail:team@velmora.example", {}},
};

const QColor kTextColor(0, 128, 0);

}  // namespace

FrmAvtor::FrmAvtor(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint)
{
    // The pictures sit in a static archive that nothing else calls into; naming them here makes
    // the linker keep them wherever this window is linked in.
    Q_INIT_RESOURCE(resources);

    setWindowTitle(QStringLiteral("Об Авторе"));
    setFixedSize(runtime::twipsSize(2265, 3045));
    move(runtime::twipsPoint(5025, 2955));
    new runtime::ScreenFit(this);

    // An empty QIcon would make Qt fall back to the application's icon, so the window gets one
    // that draws nothing instead.
    QPixmap blank(16, 16);
    blank.fill(Qt::transparent);
    setWindowIcon(QIcon(blank));

    const QColor background = runtime::systemColor(runtime::SystemColor::ButtonText);
    QPalette windowPalette = palette();
    windowPalette.setColor(QPalette::Window, background);
    setPalette(windowPalette);
    setAutoFillBackground(true);

    setFont(runtime::defaultFont());
    // A window with nothing to answer closes on Esc, as dialogs do.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    QPalette captionPalette = windowPalette;
    captionPalette.setColor(QPalette::WindowText, kTextColor);

    for (const Control& control : kControls) {
        auto* label = new QLabel(this);
        label->setObjectName(control.name.toString());
        label->setGeometry(control.place.toPixels());
        if (!control.movie.isEmpty()) {
            auto* movie = new QMovie(control.movie.toString(), QByteArray(), this);
            label->setScaledContents(false);
            label->setMovie(movie);
            movie->start();
            continue;
        }
        label->setAlignment(Qt::AlignCenter);
        label->setPalette(captionPalette);
        label->setAutoFillBackground(true);
        label->setText(control.text.toString());
        // The label's size follows its text; the table's size is only where it starts.
        label->adjustSize();
    }
}
