// Where the delivery passwords are kept: the desktop's secret store
// (through QtKeychain) while a Secret Service runs on the session bus,
// otherwise a file of its own that only the user may read (mode 0600) in
// the settings folder. Secrets never go to a log.
#pragma once

#include <QString>

class CSecretStore {
public:
    // fallbackFile: the file used without a Secret Service.
    explicit CSecretStore(const QString& fallbackFile);

    // Stores secret under name; an empty secret removes it. False when it
    // could be stored nowhere.
    bool write(const QString& name, const QString& secret);
    // The stored secret, or an empty text. readable, when given, turns
    // false when the secret store could not be read (locked, refused, no
    // answer in time): a secret may be stored all the same.
    QString read(const QString& name, bool* readable = nullptr);

    // True while a Secret Service answers on the session bus.
    static bool secretServiceRuns();
    // True while a Secret Service answers and its keyring is unlocked: a
    // read then asks nobody to unlock it.
    static bool keyringOpen();

private:
    bool writeKeychain(const QString& name, const QString& secret);
    bool readKeychain(const QString& name, QString* secret, bool* failed);
    bool writeFile(const QString& name, const QString& secret);
    QString readFile(const QString& name);

    QString m_fallbackFile;
};
