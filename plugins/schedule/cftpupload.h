// FTP upload through libcurl: logs in, changes into a folder and stores
// files in binary mode under their own names, the client opening the data
// connection's port (active mode). Runs blocking on the calling thread and
// stops early when its abort flag is raised.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>

struct FtpTarget {
    QString server;
    quint16 port = 21;
    QString user;
    QString password;
    QString folder; // relative to the login folder, or absolute with "/"
};

struct FtpResult {
    enum Stage { Done, Connect, Login, Upload, Other };
    Stage stage = Done;
    QString error; // libcurl's description of what failed
};

// Uploads every file in order; stops at the first failure.
FtpResult uploadFtpFiles(const FtpTarget& target, const QStringList& files, const std::atomic<bool>* abort,
                         int connectTimeoutSeconds = 30);
// Stores bytes under the name, straight from memory: nothing is written on
// this side.
FtpResult uploadFtpBytes(const FtpTarget& target, const QString& name, const QByteArray& bytes,
                         const std::atomic<bool>* abort, int connectTimeoutSeconds = 30);

// Once per process, before any thread uploads.
void initFtpUpload();
