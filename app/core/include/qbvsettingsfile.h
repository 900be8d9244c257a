// One INI settings file read with care. The file may be damaged (cut
// short, overwritten with other bytes, a folder in its place) or hostile
// (array sizes it does not hold, more entries than any operator makes), so
// it is read only when it and its folders pass QbvOwnFiles' rule (another
// user's file, a pipe, a link that is not the operator's or leads where the
// rule refuses is not read, and nothing waits for a pipe; the operator's
// link is followed and stays), only up to a bound, every array only up to the entries that
// exist, and a value that does not parse leaves the reader's value as it
// was. What was wrong is kept as a list of problems: an import refuses a
// file that has any; the program's own folder logs them once and keeps a
// file that could not be read whole aside, under a ".damaged" name, before
// anything is written in its place, telling the operator once.
#pragma once

#include "qbvcore.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QScopedPointer>
#include <QString>
#include <QStringList>

#include <climits>
#include <functional>

class QSettings;
class QTemporaryFile;

class QBV_CORE_API QbvSettingsFile {
public:
    // Bytes of one file read unless its owner says otherwise: a settings
    // file of the system stays far below; parsing this much takes the
    // settings class a small fraction of a second.
    static constexpr qint64 kMostBytes = qint64(1) << 20;

    // Reads the file at path with the INI codec (none when null).
    QbvSettingsFile(const QString& path, const char* codec, qint64 mostBytes = kMostBytes);
    // Reads through a settings object opened elsewhere: its arrays and
    // values are checked, the file itself is not.
    explicit QbvSettingsFile(QSettings* settings);
    ~QbvSettingsFile();
    QbvSettingsFile(const QbvSettingsFile&) = delete;
    QbvSettingsFile& operator=(const QbvSettingsFile&) = delete;

    QString path() const;
    // What could be read of the file; empty when nothing could.
    QSettings& settings();
    // Something lies at the path: the file, or something in its place.
    bool exists() const;
    // Something lies at the path but nothing could be read from it.
    bool isUnreadable() const;
    // The file cannot be read whole: part of it was dropped or it claims
    // what it does not hold.
    bool isDamaged() const;
    // Everything wrong that was met so far, damages and values that do not
    // parse, each as one text for the operator.
    QStringList problems() const;
    // A fault the reader found in what it read (an entry it cannot take).
    void addProblem(const QString& problem);
    // The problems for an import's refusal: each after the file's name.
    QStringList refusals() const;

    // Which entries an array that holds more than its bound keeps: the
    // first, or the last (a list that appends its newest).
    enum class Keep { First, Last };
    // The positions (from 0, ascending) of the entries that the array of
    // the current group holds, `most` of them at most. Its stored size is
    // a claim: a size that differs from the entries, and entries past
    // `most`, make the file damaged.
    QList<int> entries(const QString& array, int most = INT_MAX, Keep keep = Keep::First);

    // Each reads a key of the current group into value. A missing key
    // leaves value as it is; so does a stored value that is not of the
    // type, which is a problem and the one case that returns false.
    // Booleans are "true" or "false", as the settings class writes them.
    bool read(const QString& key, bool* value);
    bool read(const QString& key, int* value);
    bool read(const QString& key, uint* value);
    bool read(const QString& key, qint64* value);
    bool read(const QString& key, double* value);
    bool read(const QString& key, QString* value);
    bool read(const QString& key, QStringList* value);
    bool read(const QString& key, QDateTime* value);

    // For a file of the program's own folder, once it has been read: logs
    // every problem once per process and keeps a damaged file aside (see
    // keptAs). Reading an archive's files never calls it.
    void report();
    // Where the damaged file was kept: renamed to the first free name of
    // "<file>.damaged", "<file>.2.damaged", ...; the file then holds what
    // could be read of it, so that every later reader gets the same and
    // nothing is kept or told twice. Empty when nothing was kept.
    QString keptAs() const;

    // One switch of a file, the key with its group: false when it is
    // missing or no boolean. The file is reported as by any reader.
    static bool switchAt(const QString& path, const char* codec, const QString& key);

    // Only "cannot access" after a write is a failure to write: the
    // settings class also flags a format error that it met reading the old
    // file, after it wrote the new one.
    static bool written(const QSettings& settings);

    // The file that write makes with the INI codec (none when null), byte
    // for byte as the settings class would write it, made in memory: a
    // writer keeps within the bound its reader reads whatever the disks.
    static QByteArray rendered(const char* codec, const std::function<void(QSettings&)>& write);
    static qint64 renderedBytes(const char* codec, const std::function<void(QSettings&)>& write);
    // The operator's refusal when the file that write makes would pass the
    // bound: refusal with %1 the bound and %2 the file's size, both in KB.
    // Empty when it fits.
    static QString boundRefusal(const char* codec, const std::function<void(QSettings&)>& write,
                                const QString& refusal);

private:
    struct ArrayFix {
        int size = 0;        // what the array holds once repaired
        QList<int> dropped;  // positions beyond the bound
    };

    void scan(const QByteArray& bytes);
    void scanLines(const QByteArray& bytes);
    void damage(const QString& problem);
    QString keyPath(const QString& key) const;
    template <class T, class Convert>
    bool readValue(const QString& key, T* value, Convert convert);
    bool keepAside(int folder, const QByteArray& name, const QString& at);
    QString writeRepaired(int folder, const QByteArray& name);

    QString m_path;
    const char* m_codec = nullptr;
    QScopedPointer<QSettings> m_ownSettings;
    QSettings* m_settings = nullptr;
    // The lines that the settings class reads.
    QScopedPointer<QTemporaryFile> m_readable;
    QByteArray m_content;
    bool m_exists = false;
    bool m_unreadable = false;
    bool m_damaged = false;
    QStringList m_problems;
    QMap<QString, ArrayFix> m_fixes;
    QString m_keptAs;
};

// A file of the program's own folders written with the settings class,
// which reads the file it is given at once, waits for the lock file beside
// it and writes wherever a link leads: it is given the file only when the
// file (or where the operator's link leads) and its lock are the operator's
// own regular files, or missing, and their folders pass QbvOwnFiles' rule.
// Anything else in their place (a pipe, which would hold the window, a
// link of another user or to where the rule refuses, another user's file)
// is refused, logged and left as it is: what is set then goes nowhere, the
// write fails (see QbvSettingsFile::written), and the refusal is kept for
// the operator's message. The settings class reaches the file through the
// descriptor of its folder as judged, whatever is swapped in on the path
// meanwhile.
class QBV_CORE_API QbvSettingsWriter {
public:
    // With newFileMode, a missing file is made with that mode first.
    QbvSettingsWriter(const QString& path, const char* codec, int newFileMode = -1);
    ~QbvSettingsWriter();
    QbvSettingsWriter(const QbvSettingsWriter&) = delete;
    QbvSettingsWriter& operator=(const QbvSettingsWriter&) = delete;

    QSettings& settings();
    // Why the file is not written, in the operator's words; empty when it
    // may be.
    QString refusal() const;

private:
    QString m_path;
    // The folder that holds the file itself (where a link leads), judged,
    // which the settings class reaches through its descriptor, and the
    // file's name there.
    int m_folder = -1;
    QByteArray m_name;
    QString m_refusal;
    QScopedPointer<QSettings> m_settings;
};

// The refusals of the settings writers made on its thread while it lives,
// for the message that tells the operator why saving failed: a page that
// saves through other plug-ins learns what was refused without asking each.
class QBV_CORE_API QbvSettingsRefusals {
public:
    QbvSettingsRefusals();
    ~QbvSettingsRefusals();
    QbvSettingsRefusals(const QbvSettingsRefusals&) = delete;
    QbvSettingsRefusals& operator=(const QbvSettingsRefusals&) = delete;

    // Why the file at path was refused; empty when it was not.
    QString of(const QString& path) const;
    // Each refusal after its file's name.
    QStringList texts() const;
    // Tells the innermost collector open on this thread, if any, that the
    // file at path was refused.
    static void record(const QString& path, const QString& refusal);

private:
    QbvSettingsRefusals* m_outer;
    QList<QPair<QString, QString>> m_refused;
};

// The notices of settings files kept aside and of the operator's folders
// and files changed, for the window that tells the operator; notices made
// before it listens wait until it takes them. Posted from any thread.
class QBV_CORE_API QbvSettingsNotices : public QObject {
    Q_OBJECT
public:
    static QbvSettingsNotices* instance();
    void post(const QString& notice);
    // The notices not taken yet, oldest first.
    QStringList takePending();

signals:
    void posted();

private:
    QbvSettingsNotices() = default;
    QMutex m_mutex;
    QStringList m_pending;
};
