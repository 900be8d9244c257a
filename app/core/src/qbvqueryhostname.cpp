/*
 * Turns a dotted IPv4 address into the host name its reverse lookup gives, or an empty string when
 * the text is no IPv4 address or no name is found.
 */
#include "qbvqueryhostname.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

QbvQueryHostName::QbvQueryHostName() = default;

QbvQueryHostName::~QbvQueryHostName() = default;

QString QbvQueryHostName::queryHostName(const QString& address)
{
    sockaddr_in socketAddress = {};
    socketAddress.sin_family = AF_INET;
    if (inet_pton(AF_INET, address.toLatin1().constData(), &socketAddress.sin_addr) != 1)
        return QString();
    char host[NI_MAXHOST] = {};
    // NI_NAMEREQD makes a missing name an error rather than giving back the address as text, so an
    // unnamed address also returns empty.
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&socketAddress), sizeof(socketAddress), host, sizeof(host),
                    nullptr, 0, NI_NAMEREQD) != 0)
        return QString();
    return QString::fromUtf8(host);
}
