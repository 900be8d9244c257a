#include "qbvsettingsfile.h"

#include "qbvownfiles.h"
#include "qbvsettingsvalues.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QPoint>
#include <QRect>
#include <QSet>
#include <QSettings>
#include <QSize>
#include <QTemporaryFile>
#include <QTextCodec>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The core library sits below the plug-in manager, which holds the other
// parts' categories, so it names its own.
Q_LOGGING_CATEGORY(settingsFileLog, "torva.core", QtInfoMsg)

namespace {

// Kept copies of one file before the names run out.
constexpr int kMostKeptCopies = 100;
// Characters of a refused value shown in its problem.
constexpr int kShownValueLength = 40;

QString text(const char* source)
{
    return QCoreApplication::translate("QbvSettingsFile", source);
}

// Every text is logged once per process, however often its file is read;
// true the first time.
bool logOnce(const QString& line)
{
    static QMutex mutex;
    static QSet<QString> logged;
    QMutexLocker lock(&mutex);
    if (logged.contains(line))
        return false;
    logged.insert(line);
    qCWarning(settingsFileLog).noquote() << line;
    return true;
}

// A line the settings class reads as the file meant it: UTF-8 without
// control characters.
bool isCleanText(const QByteArray& line)
{
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && byte != '\t' && byte != '\r')
            return false;
    }
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(line.constData(), line.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

enum class LineKind { Blank, Section, BrokenSection, Key, Broken };

// What the settings class would make of one line: blank lines and
// comments, "[section]", "key=value"; anything else is no line of a file
// it wrote.
LineKind kindOf(const QByteArray& line)
{
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(';'))
        return LineKind::Blank;
    if (trimmed.startsWith('['))
        return trimmed.endsWith(']') && trimmed.size() > 2 ? LineKind::Section : LineKind::BrokenSection;
    const int equals = trimmed.indexOf('=');
    return equals > 0 && !trimmed.left(equals).trimmed().isEmpty() ? LineKind::Key : LineKind::Broken;
}

// A last line with nothing to show that it was cut: text to its end, a
// section, key or comment, no quote left open and no escape left hanging.
bool isWholeLine(const QByteArray& line)
{
    if (!isCleanText(line))
        return false;
    const LineKind kind = kindOf(line);
    if (kind != LineKind::Key)
        return kind == LineKind::Blank || kind == LineKind::Section;
    bool quoted = false;
    bool escaped = false;
    for (const char c : line.mid(line.indexOf('=') + 1)) {
        if (escaped)
            escaped = false;
        else if (c == '\\')
            escaped = true;
        else if (c == '"')
            quoted = !quoted;
    }
    return !quoted && !escaped;
}

QString shown(const QVariant& stored)
{
    QString value = stored.type() == QVariant::StringList ? stored.toStringList().join(QStringLiteral(", "))
                                                          : stored.toString();
    if (value.size() > kShownValueLength)
        value = value.left(kShownValueLength) + QStringLiteral("…");
    return value;
}

// The INI file as the settings class writes it, rule for rule, so that a
// file is measured in memory to the byte: sections and their keys in name
// order (it keeps no other order on this system), keys and values escaped
// as it escapes them.

const char kHexDigits[] = "0123456789ABCDEF";

void appendIniKey(const QString& key, QByteArray& out)
{
    for (const QChar c : key) {
        uint ch = c.unicode();
        if (ch == '/') {
            out += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                   ch == '-' || ch == '.') {
            out += char(ch);
        } else if (ch <= 0xFF) {
            out += '%';
            out += kHexDigits[ch / 16];
            out += kHexDigits[ch % 16];
        } else {
            out += "%U";
            char digits[4];
            for (int i = 3; i >= 0; --i, ch >>= 4)
                digits[i] = kHexDigits[ch % 16];
            out.append(digits, 4);
        }
    }
}

QString iniValueText(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return QLatin1String("@ByteArray(") + QLatin1String(bytes.constData(), bytes.size()) + QLatin1Char(')');
    }
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Double:
    case QMetaType::QKeySequence: {
        QString text = value.toString();
        if (text.contains(QChar::Null))
            return QLatin1String("@String(") + text + QLatin1Char(')');
        if (text.startsWith(QLatin1Char('@')))
            text.prepend(QLatin1Char('@'));
        return text;
    }
    case QMetaType::QRect: {
        const QRect rect = value.toRect();
        return QString::asprintf("@Rect(%d %d %d %d)", rect.x(), rect.y(), rect.width(), rect.height());
    }
    case QMetaType::QSize: {
        const QSize size = value.toSize();
        return QString::asprintf("@Size(%d %d)", size.width(), size.height());
    }
    case QMetaType::QPoint: {
        const QPoint point = value.toPoint();
        return QString::asprintf("@Point(%d %d)", point.x(), point.y());
    }
    default: {
        const bool dateTime = value.userType() == QMetaType::QDateTime;
        QByteArray bytes;
        {
            QDataStream stream(&bytes, QIODevice::WriteOnly);
            stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            stream << value;
        }
        return QLatin1String(dateTime ? "@DateTime(" : "@Variant(") + QLatin1String(bytes.constData(), bytes.size()) +
               QLatin1Char(')');
    }
    }
}

void appendIniText(const QString& text, QByteArray& out, QTextCodec* codec)
{
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    const bool useCodec = codec && !text.startsWith(QLatin1String("@ByteArray(")) &&
                          !text.startsWith(QLatin1String("@Variant("));
    const int start = out.size();
    const QChar* unicode = text.unicode();
    for (int i = 0; i < text.size(); ++i) {
        const uint ch = unicode[i].unicode();
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        if (escapeNextIfDigit &&
            ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'))) {
            out += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfDigit = false;
        switch (ch) {
        case '\0':
            out += "\\0";
            escapeNextIfDigit = true;
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        case '"':
        case '\\':
            out += '\\';
            out += char(ch);
            break;
        default:
            if (ch <= 0x1F || (ch >= 0x7F && !useCodec)) {
                out += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfDigit = true;
            } else if (useCodec) {
                // One character at a time, as the settings class converts.
                out += codec->fromUnicode(&unicode[i], 1);
            } else {
                out += char(ch);
            }
        }
    }
    if (needsQuotes || (start < out.size() && (out.at(start) == ' ' || out.at(out.size() - 1) == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

void appendIniValue(const QVariant& value, QByteArray& out, QTextCodec* codec)
{
    // A list of one is written as its one value.
    const bool list = value.userType() == QMetaType::QStringList ||
                      (value.userType() == QMetaType::QVariantList && value.toList().size() != 1);
    if (!list) {
        appendIniText(iniValueText(value), out, codec);
        return;
    }
    const QVariantList items = value.toList();
    if (items.isEmpty())
        out += "@Invalid()";
    for (int i = 0; i < items.size(); ++i) {
        if (i != 0)
            out += ", ";
        appendIniText(iniValueText(items.at(i)), out, codec);
    }
}

QByteArray renderIni(const QSettings& settings, QTextCodec* codec)
{
    QMap<QString, QMap<QString, QVariant>> sections;
    for (const QString& key : settings.allKeys()) {
        const int slash = key.indexOf(QLatin1Char('/'));
        sections[slash < 0 ? QString() : key.left(slash)].insert(slash < 0 ? key : key.mid(slash + 1),
                                                                 settings.value(key));
    }
    QByteArray out;
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        QByteArray name;
        appendIniKey(section.key(), name);
        if (name.isEmpty())
            name = "[General]";
        else if (name.compare("general", Qt::CaseInsensitive) == 0)
            name = "[%General]";
        else
            name = '[' + name + ']';
        if (section != sections.cbegin())
            out += '\n';
        out += name + '\n';
        for (auto key = section->cbegin(); key != section->cend(); ++key) {
            appendIniKey(key.key(), out);
            out += '=';
            appendIniValue(key.value(), out, codec);
            out += '\n';
        }
    }
    return out;
}

// Settings that no file holds: nothing can be made below a device file, so
// the values stay in memory, and the settings class gives up quietly when it
// comes to write them.
QSettings* settingsOnNoFile()
{
    static QAtomicInt made;
    return new QSettings(QStringLiteral("/dev/null/none-%1.ini").arg(made.fetchAndAddRelaxed(1)),
                         QSettings::IniFormat);
}

// The collector of refusals that is open on this thread, the innermost.
thread_local QbvSettingsRefusals* t_refusals = nullptr;

} // namespace

QbvSettingsFile::QbvSettingsFile(const QString& path, const char* codec, qint64 mostBytes)
    : m_path(path), m_codec(codec)
{
    // Only the operator's own regular file is read, never through a link
    // and without waiting: another user's file could redirect what the
    // program does, and a pipe in its place would hold the reader.
    QString why;
    const QbvOwnFiles::Descriptor own(QbvOwnFiles::openFile(AT_FDCWD, QFile::encodeName(path), &why));
    const int error = errno;
    m_exists = own.fd() >= 0 || (error != ENOENT && error != ENOTDIR);
    if (own.fd() < 0 && error == EACCES) {
        // A folder on its path is refused, which the start told: nothing of
        // it is read, and nothing there is touched.
        m_unreadable = true;
        addProblem(why);
    } else if (m_exists) {
        QFile file;
        if (own.fd() < 0 || !file.open(own.fd(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
            m_unreadable = true;
            damage(own.fd() < 0 ? why : text("无法读取该文件"));
        } else {
            QByteArray bytes = file.read(mostBytes + 1);
            if (bytes.size() > mostBytes) {
                damage(text("文件超过 %1 字节，其后的部分未读取").arg(mostBytes));
                bytes.truncate(int(mostBytes));
                bytes.truncate(bytes.lastIndexOf('\n') + 1);
            }
            scan(bytes);
        }
    }
    // The settings class reads the very lines that were judged, from a copy
    // of its own: it would keep serving what it once read of the file when
    // a rewrite left its size and time as they were.
    // Without a temporary folder a whole file is read as it lies, rather
    // than not at all.
    m_readable.reset(new QTemporaryFile);
    QString readFrom = m_damaged ? QString() : path;
    if (m_readable->open() && m_readable->write(m_content) == m_content.size()) {
        m_readable->close();
        readFrom = m_readable->fileName();
    }
    m_ownSettings.reset(new QSettings(readFrom, QSettings::IniFormat));
    m_settings = m_ownSettings.data();
    if (codec)
        m_settings->setIniCodec(codec);
    if (m_settings->status() != QSettings::NoError)
        damage(text("格式错误"));
}

QbvSettingsFile::QbvSettingsFile(QSettings* settings) : m_path(settings->fileName()), m_settings(settings)
{
    m_exists = QFileInfo::exists(m_path);
}

QbvSettingsFile::~QbvSettingsFile() = default;

QString QbvSettingsFile::path() const
{
    return m_path;
}

QSettings& QbvSettingsFile::settings()
{
    return *m_settings;
}

bool QbvSettingsFile::exists() const
{
    return m_exists;
}

bool QbvSettingsFile::isUnreadable() const
{
    return m_unreadable;
}

bool QbvSettingsFile::isDamaged() const
{
    return m_damaged;
}

QStringList QbvSettingsFile::problems() const
{
    return m_problems;
}

void QbvSettingsFile::addProblem(const QString& problem)
{
    if (!m_problems.contains(problem))
        m_problems.append(problem);
}

QStringList QbvSettingsFile::refusals() const
{
    QStringList refusals;
    const QString name = QFileInfo(m_path).fileName();
    for (const QString& problem : m_problems)
        refusals << name + text("：") + problem;
    return refusals;
}

void QbvSettingsFile::damage(const QString& problem)
{
    m_damaged = true;
    addProblem(problem);
}

// Keeps the lines the settings class can read as they were meant and
// drops the rest: a line cut short, bytes that are no text, lines that are
// neither section, key nor comment, and the keys of a broken section
// (which would otherwise fall into the section before it).
void QbvSettingsFile::scan(const QByteArray& bytes)
{
    const int lastLine = bytes.lastIndexOf('\n') + 1;
    if (lastLine == bytes.size()) {
        scanLines(bytes);
        return;
    }
    // Editors may leave the last line without its line end: a line that is
    // whole in every other way is read as it is.
    if (isWholeLine(bytes.mid(lastLine))) {
        scanLines(bytes + '\n');
        return;
    }
    damage(text("文件不完整：最后一行被截断"));
    scanLines(bytes.left(lastLine));
}

void QbvSettingsFile::scanLines(const QByteArray& bytes)
{
    const int end = bytes.size();
    int firstDropped = 0;
    int dropped = 0;
    bool inBrokenSection = false;
    int number = 0;
    for (int start = 0; start < end;) {
        const int next = bytes.indexOf('\n', start) + 1;
        const QByteArray line = bytes.mid(start, next - start);
        start = next;
        ++number;
        LineKind kind = isCleanText(line.left(line.size() - 1)) ? kindOf(line) : LineKind::Broken;
        if (kind == LineKind::Section || kind == LineKind::BrokenSection)
            inBrokenSection = kind == LineKind::BrokenSection;
        if (kind == LineKind::Key && inBrokenSection)
            kind = LineKind::Broken;
        if (kind == LineKind::Section || kind == LineKind::Key || kind == LineKind::Blank) {
            m_content += line;
            continue;
        }
        if (dropped++ == 0)
            firstDropped = number;
    }
    if (dropped == 1)
        damage(text("第 %1 行无法读取").arg(firstDropped));
    else if (dropped > 1)
        damage(text("%1 行无法读取，第一行是第 %2 行").arg(dropped).arg(firstDropped));
}

QString QbvSettingsFile::keyPath(const QString& key) const
{
    const QString group = m_settings->group();
    return group.isEmpty() ? key : group + QLatin1Char('/') + key;
}

QList<int> QbvSettingsFile::entries(const QString& array, int most, Keep keep)
{
    QSettings& stored = settings();
    stored.beginGroup(array);
    const QStringList groups = stored.childGroups();
    const bool claims = stored.contains(QStringLiteral("size"));
    const QVariant claim = stored.value(QStringLiteral("size"));
    stored.endGroup();

    QList<int> found;
    for (const QString& name : groups) {
        bool ok = false;
        const int number = name.toInt(&ok, 10);
        // Entries are numbered from 1, as the settings class writes them.
        if (ok && number > 0 && QString::number(number) == name)
            found.append(number - 1);
    }
    std::sort(found.begin(), found.end());

    const QString path = keyPath(array);
    const int held = found.isEmpty() ? 0 : found.last() + 1;
    int claimed = 0;
    bool fixed = false;
    if (claims ? !settingsvalue::toInt(claim, &claimed) || claimed != held : !found.isEmpty()) {
        damage(claims ? text("“%1”记下 %2 项，实有 %3 项").arg(path, shown(claim)).arg(found.size())
                      : text("“%1”有 %2 项，但没有记下项数").arg(path).arg(found.size()));
        fixed = true;
    }
    QList<int> dropped;
    if (found.size() > most) {
        const int first = keep == Keep::First ? 0 : found.size() - most;
        damage(text("“%1”有 %2 项，超过上限 %3 项，").arg(path).arg(found.size()).arg(most) +
               (keep == Keep::First ? text("其后的项未读取") : text("最早的 %1 项未读取").arg(first)));
        dropped = found.mid(0, first) + found.mid(first + most);
        found = found.mid(first, most);
        fixed = true;
    }
    if (fixed)
        m_fixes.insert(path, ArrayFix{found.isEmpty() ? 0 : found.last() + 1, dropped});
    return found;
}

template <class T, class Convert>
bool QbvSettingsFile::readValue(const QString& key, T* value, Convert convert)
{
    if (!settings().contains(key))
        return true;
    const QVariant stored = settings().value(key);
    if (convert(stored, value))
        return true;
    addProblem(text("“%1”的值“%2”无法识别，未采用").arg(keyPath(key), shown(stored)));
    return false;
}

bool QbvSettingsFile::read(const QString& key, bool* value)
{
    return readValue(key, value, settingsvalue::toBool);
}

bool QbvSettingsFile::read(const QString& key, int* value)
{
    return readValue(key, value, settingsvalue::toInt);
}

bool QbvSettingsFile::read(const QString& key, uint* value)
{
    return readValue(key, value, settingsvalue::toUInt);
}

bool QbvSettingsFile::read(const QString& key, qint64* value)
{
    return readValue(key, value, settingsvalue::toInt64);
}

bool QbvSettingsFile::read(const QString& key, double* value)
{
    return readValue(key, value, settingsvalue::toDouble);
}

bool QbvSettingsFile::read(const QString& key, QString* value)
{
    return readValue(key, value, [](const QVariant& stored, QString* text) {
        // A text with commas that the settings class did not quote comes
        // back as a list: it is the text the file holds.
        if (stored.type() == QVariant::StringList) {
            *text = stored.toStringList().join(QStringLiteral(", "));
            return true;
        }
        if (stored.isValid() && !stored.canConvert<QString>())
            return false;
        *text = stored.toString();
        return true;
    });
}

bool QbvSettingsFile::read(const QString& key, QStringList* value)
{
    return readValue(key, value, [](const QVariant& stored, QStringList* list) {
        // An empty list is stored as an invalid value.
        if (stored.isValid() && !stored.canConvert<QStringList>())
            return false;
        *list = stored.toStringList();
        return true;
    });
}

bool QbvSettingsFile::read(const QString& key, QDateTime* value)
{
    return readValue(key, value, settingsvalue::toDateTime);
}

void QbvSettingsFile::report()
{
    for (const QString& problem : qAsConst(m_problems))
        logOnce(m_path + QStringLiteral(": ") + problem);
    // Only a file this object read itself is kept aside, once.
    if (!m_damaged || !m_ownSettings || !m_keptAs.isEmpty())
        return;
    // A link is left where it is, whoever made it and wherever it leads.
    if (m_unreadable && QFileInfo(m_path).isSymLink()) {
        const QString notice = text("配置文件“%1”未读取：%2。该链接保持原样。")
                                   .arg(QDir::toNativeSeparators(m_path), m_problems.value(0));
        if (logOnce(notice))
            QbvSettingsNotices::instance()->post(notice);
        return;
    }
    // The file where the operator's link leads, by its folder's descriptor:
    // nothing is put aside or written back anywhere else.
    QByteArray name;
    QString real;
    const QbvOwnFiles::Descriptor folder(QbvOwnFiles::openFileFolder(m_path, &name, nullptr, &real));
    if (folder.fd() < 0 || !keepAside(folder.fd(), name, QFileInfo(real).absolutePath())) {
        logOnce(m_path + QStringLiteral(": ") + text("已损坏，但无法另存"));
        return;
    }
    const QString notWritten = m_unreadable ? QString() : writeRepaired(folder.fd(), name);
    // Nothing of it was read: the notice says why. What was read but could
    // not be written back is gone from the next reading on.
    const QString notice =
        m_unreadable ? text("配置文件“%1”未读取：%3。原文件另存为“%2”。")
                           .arg(QDir::toNativeSeparators(m_path), QDir::toNativeSeparators(m_keptAs), m_problems.value(0))
        : notWritten.isEmpty()
            ? text("配置文件“%1”已损坏，无法完整读取，已读取其中可用的部分。原文件另存为“%2”。")
                  .arg(QDir::toNativeSeparators(m_path), QDir::toNativeSeparators(m_keptAs))
            : text("配置文件“%1”已损坏，无法完整读取，原文件另存为“%2”。其中可用的部分已读取，但无法写回：%3。再次读取时将使用默认设置。")
                  .arg(QDir::toNativeSeparators(m_path), QDir::toNativeSeparators(m_keptAs), notWritten);
    logOnce(notice);
    QbvSettingsNotices::instance()->post(notice);
}

QString QbvSettingsFile::keptAs() const
{
    return m_keptAs;
}

bool QbvSettingsFile::keepAside(int folder, const QByteArray& name, const QString& at)
{
    for (int copy = 1; copy <= kMostKeptCopies; ++copy) {
        const QByteArray kept = copy == 1 ? name + ".damaged" : name + '.' + QByteArray::number(copy) + ".damaged";
        // Renaming keeps every byte, folders and files alike, at no cost;
        // never over a name that is there.
        int renamed = ::renameat2(folder, name.constData(), folder, kept.constData(), RENAME_NOREPLACE);
        if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A volume that cannot rename without replacing: looked at first.
            struct stat taken {};
            renamed = ::fstatat(folder, kept.constData(), &taken, AT_SYMLINK_NOFOLLOW) == 0
                          ? (errno = EEXIST, -1)
                          : ::renameat(folder, name.constData(), folder, kept.constData());
        }
        if (renamed == 0) {
            m_keptAs = at + QLatin1Char('/') + QFile::decodeName(kept);
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Puts what could be read back in place of the damaged file name in
// folder, with arrays that claim what they hold; why not, when it could not.
QString QbvSettingsFile::writeRepaired(int folder, const QByteArray& name)
{
    QByteArray content = m_content;
    if (!m_fixes.isEmpty()) {
        // The settings class mends the arrays in a copy of its own.
        QTemporaryFile repaired;
        if (!repaired.open() || repaired.write(m_content) != m_content.size())
            return repaired.errorString();
        repaired.close();
        {
            QSettings settings(repaired.fileName(), QSettings::IniFormat);
            if (m_codec)
                settings.setIniCodec(m_codec);
            for (auto fix = m_fixes.cbegin(); fix != m_fixes.cend(); ++fix) {
                for (int position : fix->dropped)
                    settings.remove(fix.key() + QLatin1Char('/') + QString::number(position + 1));
                settings.setValue(fix.key() + QStringLiteral("/size"), fix->size);
            }
            settings.sync();
            if (!written(settings))
                return text("无法修复其中的数组");
        }
        QFile mended(repaired.fileName());
        if (!mended.open(QIODevice::ReadOnly))
            return mended.errorString();
        content = mended.readAll();
    }
    // Made anew as every whole file of the operator's is: synced, theirs.
    QString why;
    if (QbvOwnFiles::replaceFile(folder, name, content, &why))
        return QString();
    logOnce(m_path + QStringLiteral(": ") + text("无法写回其中可用的部分：%1").arg(why));
    return why;
}

bool QbvSettingsFile::switchAt(const QString& path, const char* codec, const QString& key)
{
    QbvSettingsFile file(path, codec);
    bool on = false;
    file.read(key, &on);
    file.report();
    return on;
}

bool QbvSettingsFile::written(const QSettings& settings)
{
    return settings.status() != QSettings::AccessError;
}

QByteArray QbvSettingsFile::rendered(const char* codec, const std::function<void(QSettings&)>& write)
{
    const QScopedPointer<QSettings> settings(settingsOnNoFile());
    write(*settings);
    return renderIni(*settings, codec ? QTextCodec::codecForName(codec) : nullptr);
}

qint64 QbvSettingsFile::renderedBytes(const char* codec, const std::function<void(QSettings&)>& write)
{
    return rendered(codec, write).size();
}

QString QbvSettingsFile::boundRefusal(const char* codec, const std::function<void(QSettings&)>& write,
                                      const QString& refusal)
{
    const qint64 bytes = renderedBytes(codec, write);
    if (bytes <= kMostBytes)
        return QString();
    return refusal.arg(kMostBytes / 1024).arg((bytes + 1023) / 1024);
}

QbvSettingsWriter::QbvSettingsWriter(const QString& path, const char* codec, int newFileMode) : m_path(path)
{
    // The lock first: a file is not made for a write that is refused. Both
    // beside the file itself, where the settings class takes them.
    QString real;
    m_folder = QbvOwnFiles::openFileFolder(path, &m_name, &m_refusal, &real);
    if (m_folder >= 0) {
        const QByteArray lock = m_name + ".lock";
        const QString lockRefusal = QbvOwnFiles::refusalToWriteIn(m_folder, lock, real + QStringLiteral(".lock"));
        m_refusal = lockRefusal.isEmpty()
                        ? QbvOwnFiles::refusalToWriteIn(m_folder, m_name, real, newFileMode)
                        : text("其锁文件“%1”无法使用：%2").arg(QFile::decodeName(lock), lockRefusal);
    } else if (m_refusal.isEmpty()) {
        m_refusal = text("无法写入该文件");
    }
    if (m_refusal.isEmpty()) {
        // By the folder's descriptor: the settings class opens, locks,
        // makes and renames by name.
        m_settings.reset(new QSettings(
            QStringLiteral("/proc/self/fd/%1/").arg(m_folder) + QFile::decodeName(m_name), QSettings::IniFormat));
    } else {
        logOnce(path + QStringLiteral(": ") + text("未写入：%1").arg(m_refusal));
        QbvSettingsRefusals::record(path, m_refusal);
        m_settings.reset(settingsOnNoFile());
    }
    if (codec)
        m_settings->setIniCodec(codec);
}

QbvSettingsWriter::~QbvSettingsWriter()
{
    // The settings class writes as it goes, through the folder's
    // descriptor: it goes first.
    m_settings.reset();
    if (m_folder >= 0)
        ::close(m_folder);
}

QSettings& QbvSettingsWriter::settings()
{
    return *m_settings;
}

QString QbvSettingsWriter::refusal() const
{
    return m_refusal;
}

QbvSettingsRefusals::QbvSettingsRefusals() : m_outer(t_refusals)
{
    t_refusals = this;
}

QbvSettingsRefusals::~QbvSettingsRefusals()
{
    t_refusals = m_outer;
}

void QbvSettingsRefusals::record(const QString& path, const QString& refusal)
{
    if (t_refusals)
        t_refusals->m_refused.append(qMakePair(path, refusal));
}

QString QbvSettingsRefusals::of(const QString& path) const
{
    for (const auto& refused : m_refused) {
        if (refused.first == path)
            return refused.second;
    }
    return QString();
}

QStringList QbvSettingsRefusals::texts() const
{
    QStringList texts;
    for (const auto& refused : m_refused)
        texts << QFileInfo(refused.first).fileName() + text("：") + refused.second;
    texts.removeDuplicates();
    return texts;
}

QbvSettingsNotices* QbvSettingsNotices::instance()
{
    static QbvSettingsNotices* notices = new QbvSettingsNotices;
    return notices;
}

void QbvSettingsNotices::post(const QString& notice)
{
    {
        QMutexLocker lock(&m_mutex);
        m_pending.append(notice);
    }
    emit posted();
}

QStringList QbvSettingsNotices::takePending()
{
    QMutexLocker lock(&m_mutex);
    QStringList taken;
    taken.swap(m_pending);
    return taken;
}
