// The file list's pattern: alternatives separated by ";", each matched as Windows matches a
// pattern (dos_expression.h), case-insensitively.
#pragma once

#include "runtime/files/folders/dos_expression.h"

#include <QString>
#include <QStringView>

#include <vector>

namespace runtime {

class WildcardPattern {
public:
    explicit WildcardPattern(const QString& text = {});

    bool matches(QStringView name) const;

private:
    std::vector<DosExpression> alternatives_;
    bool matchesEverything_ = false;
};

}  // namespace runtime
