// The file list's pattern: "*" any run of characters, "?" one character, case-insensitive,
// several patterns separated by ";".
#pragma once

#include <QString>
#include <QStringView>

#include <vector>

namespace runtime {

class WildcardPattern {
public:
    explicit WildcardPattern(const QString& text = {});

    bool matches(QStringView name) const;
    bool matchesEverything() const { return matchesEverything_; }

private:
    std::vector<QString> alternatives_;  // case-folded, trimmed, none empty
    bool matchesEverything_ = false;
};

}  // namespace runtime
