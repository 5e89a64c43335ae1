// FrmAvtor, the About window: the team's details under a small animation, green on black.
#pragma once

#include <QWidget>

class FrmAvtor : public QWidget {
    Q_OBJECT

public:
    explicit FrmAvtor(QWidget* parent = nullptr);
};
