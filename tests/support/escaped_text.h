// Long setting values that the INI files of the settings class hold partly
// escaped, written in time that grows with their length.
#pragma once

#include <QChar>
#include <QString>

// `chars` characters, every other one `wide` (six bytes "\xNNNN" in the
// file) and the others 'z' (one byte, no hex digit that the escape before
// it would take in). Qt's INI writer grows its buffer to the exact size for
// each character it escapes, by doubling for the others: where realloc
// cannot grow a block in place (always under the address sanitizer), a
// value of escaped characters only is copied again for each of them, and a
// value of ten thousands of them takes minutes.
inline QString halfEscapedText(int chars, QChar wide)
{
    QString text(chars, QLatin1Char('z'));
    for (int i = 0; i < chars; i += 2)
        text[i] = wide;
    return text;
}
