// Bytes that look like noise, the same at every run (xorshift from a fixed
// seed): file contents that no format expects.
#pragma once

#include <QByteArray>

inline QByteArray noiseBytes(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 state = 2463534242u;
    for (int i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        data[i] = char(state);
    }
    return data;
}
