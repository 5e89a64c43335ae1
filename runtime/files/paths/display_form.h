// The one form in which every name, path and volume label is shown: plain text on one line, so
// that no name can break a list's rows, pass for another name or be read as markup.
#pragma once

#include <QString>

namespace runtime {

// Control characters become their visible pictures ("␊" for a line feed); the bidirectional
// overrides, isolates and marks, and the line and paragraph separators, become their code
// ("<U+202E>"), so they are seen and never obeyed; the bytes a name keeps that are not text
// (see nameFromBytes) become replacement marks, and a "\" of a name a look-alike ("⧵"). A text
// with none of these comes back as it is.
QString displayForm(const QString& text);

}  // namespace runtime
