// For Qt tests that capture: this process in a network namespace of its
// own with veth pairs (only its own links, always gone with the process),
// and raw frames sent into it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace netnsveth {

enum class State { NotRoot, Failed, Ready };

// Call before any thread exists, so that every thread of the process lives
// in the namespace. Brings lo and every pair up with IPv6 off (so that
// nothing else talks on the links), then runs the further shell commands
// of setup inside.
State enterWithPairs(const QList<QPair<QString, QString>>& pairs, const QString& setup = QString());

// One more pair, both ends up; and a link deleted (a pair goes with
// either end), as when an adapter is unplugged.
bool addPair(const QString& first, const QString& second);
bool deleteLink(const QString& name);

// Sends the frames raw on the interface, pausing briefly every 50 frames so
// that a capturing receiver keeps up (loss is not what the tests are about).
bool sendRaw(const QString& interface, const QList<QByteArray>& frames);

} // namespace netnsveth
