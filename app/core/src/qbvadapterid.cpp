#include "qbvadapterid.h"

namespace {

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The end of the run of digits that begins at start.
int digitsEnd(const QString& text, int start)
{
    while (start < text.size() && isDigit(text.at(start)))
        ++start;
    return start;
}

// Negative, zero or positive as one sorts before, with or after other, a
// run of digits by its value.
int compareNames(const QString& one, const QString& other)
{
    int i = 0;
    int j = 0;
    while (i < one.size() && j < other.size()) {
        if (isDigit(one.at(i)) && isDigit(other.at(j))) {
            const int oneEnd = digitsEnd(one, i);
            const int otherEnd = digitsEnd(other, j);
            while (i + 1 < oneEnd && one.at(i) == QLatin1Char('0'))
                ++i;
            while (j + 1 < otherEnd && other.at(j) == QLatin1Char('0'))
                ++j;
            // Without leading zeros the longer number is the larger.
            if (oneEnd - i != otherEnd - j)
                return (oneEnd - i) - (otherEnd - j);
            const int digits = one.midRef(i, oneEnd - i).compare(other.midRef(j, otherEnd - j));
            if (digits != 0)
                return digits;
            i = oneEnd;
            j = otherEnd;
            continue;
        }
        if (one.at(i) != other.at(j))
            return one.at(i).unicode() - other.at(j).unicode();
        ++i;
        ++j;
    }
    return (one.size() - i) - (other.size() - j);
}

} // namespace

QString QbvAdapterId::interfaceName(const QString& adapterId)
{
    const int at = adapterId.indexOf(QLatin1String("://"));
    return at < 0 ? adapterId : adapterId.mid(at + 3);
}

int QbvAdapterId::placeAmong(const QString& adapterId, const QStringList& listedIds)
{
    const QString name = interfaceName(adapterId);
    for (int place = 0; place < listedIds.size(); ++place) {
        if (compareNames(interfaceName(listedIds.at(place)), name) > 0)
            return place;
    }
    return listedIds.size();
}
