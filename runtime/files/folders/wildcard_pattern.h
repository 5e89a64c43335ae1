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
    struct Alternative {
        QString text;  // case-folded, trimmed, not empty
        // "*" and then no wildcard, as every ready pattern is ("*.TXT"): only the end of a name
        // needs comparing.
        bool isStarThenLiteral = false;
    };

    std::vector<Alternative> alternatives_;
    bool matchesEverything_ = false;
};

}  // namespace runtime
