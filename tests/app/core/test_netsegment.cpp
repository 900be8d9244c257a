// Network segments and the segment manager: rule kinds and membership,
// overlap tests, rule text, the settings file round trip, the built-in
// groups' answers and lookups during edits.
#include "qbvformat.h"
#include "qbvnetsegmentmanager.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

quint32 numeric(const char* dotted)
{
    return QbvFormat::getIpAddress(QString::fromLatin1(dotted));
}

quint32 packet(const char* dotted)
{
    return qbswap(numeric(dotted));
}

// A rule written as text: "a.b.c.d", "a-b", "a/len" or "a/m.m.m.m".
IPV4_ADDR_ATTR rule(const QString& text)
{
    // Only the fields each branch below sets are given values here. The single and range branches
    // leave mask and bitsMask as they were after construction.
    IPV4_ADDR_ATTR attr;
    const int slash = text.indexOf(QLatin1Char('/'));
    const int dash = text.indexOf(QLatin1Char('-'));
    if (slash > 0) {
        attr.startIP = attr.endIP = QbvFormat::getIpAddress(text.left(slash));
        const QString mask = text.mid(slash + 1);
        attr.bitsMask = mask.contains(QLatin1Char('.'));
        attr.mask = attr.bitsMask ? QbvFormat::getIpAddress(mask) : mask.toUInt();
    } else if (dash > 0) {
        attr.startIP = QbvFormat::getIpAddress(text.left(dash));
        attr.endIP = QbvFormat::getIpAddress(text.mid(dash + 1));
    } else {
        // A bare address becomes a rule whose two ends are equal.
        attr.startIP = attr.endIP = QbvFormat::getIpAddress(text);
    }
    return attr;
}

// Builds a segment from rule texts, with the position "pos-" plus the name. The result of
// AddIPv4Group is ignored, so a refused rule just leaves no trace in the segment.
std::unique_ptr<QbvIPV4NetSegment> segment(const QString& name, const QStringList& rules)
{
    auto made = std::make_unique<QbvIPV4NetSegment>(name, QStringLiteral("pos-") + name);
    for (const QString& text : rules) {
        const IPV4_ADDR_ATTR r = rule(text);
        made->AddIPv4Group(r.startIP, r.endIP, r.mask, r.bitsMask);
    }
    return made;
}

} // namespace

// Each slot runs against one temporary config folder. The manager tests build a fresh
// QbvNetSegmentManager, so the built-in groups start the same each time.
class TestNetSegment : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void ruleKinds_data();
    void ruleKinds();
    void membership_data();
    void membership();
    void conflicts_data();
    void conflicts();
    void badPrefixLengthsRefused();
    void segmentRuleTextAndConflictByName();
    void settingsRoundTrip();
    void builtInAnswers_data();
    void builtInAnswers();
    void operatorSegments();
    void builtInGroupsCannotBeReplaced();
    void displacedSegmentIsReleased();
    void localSegmentsFollowEdits();
    void localAnswersAgreeWithTheSegments();
    void segmentBroadcastsFollowEdits();
    void lookupsDuringEdits();

private:
    // Folder that stands in for the per-user config home. The whole run writes its INI files here
    // and never into the real home.
    QTemporaryDir m_config;
};

void TestNetSegment::initTestCase()
{
    QVERIFY(m_config.isValid());
    // This must run before any QSettings with UserScope is made. settingsRoundTrip relies on Qt
    // then putting the Brimvale/TORVA file under this folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
}

void TestNetSegment::ruleKinds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<quint32>("mask");

    QTest::newRow("single") << "10.0.0.5" << int(IPV4_ADDR_ATTR::IPV4_RULE_SINGLE) << 0u;
    QTest::newRow("range") << "10.0.0.5-10.0.0.9" << int(IPV4_ADDR_ATTR::IPV4_RULE_RANGE) << 0u;
    // A /24 prefix and its dotted form give the same 32-bit mask, since getMask turns a prefix
    // length into leading one bits.
    QTest::newRow("prefix /24") << "192.168.1.0/24" << int(IPV4_ADDR_ATTR::IPV4_RULE_SUBNET) << 0xFFFFFF00u;
    QTest::newRow("full mask") << "192.168.1.0/255.255.255.0" << int(IPV4_ADDR_ATTR::IPV4_RULE_SUBNET)
                               << 0xFFFFFF00u;
    QTest::newRow("prefix /32") << "10.1.1.1/32" << int(IPV4_ADDR_ATTR::IPV4_RULE_SUBNET) << 0xFFFFFFFFu;
    // Checks a prefix that does not fall on a byte boundary: 15 leading ones give 0xFFFE0000.
    QTest::newRow("prefix /15") << "198.18.0.0/15" << int(IPV4_ADDR_ATTR::IPV4_RULE_SUBNET) << 0xFFFE0000u;
}

void TestNetSegment::ruleKinds()
{
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(quint32, mask);
    const IPV4_ADDR_ATTR r = rule(text);
    // The rule kind comes from getIpv4RuleType, which the shown code never sets directly. It is
    // worked out from the ends, the mask and bitsMask that rule() filled in.
    QCOMPARE(int(r.getIpv4RuleType()), kind);
    QCOMPARE(r.getMask(), mask);
    // The rule text must give back exactly what was parsed, so prefix and dotted-mask rules each
    // keep their own spelling.
    QCOMPARE(r.ruleText(), text);
}

void TestNetSegment::membership_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("member");

    QTest::newRow("/24 inside") << "192.168.1.0/24" << "192.168.1.200" << true;
    QTest::newRow("/24 outside") << "192.168.1.0/24" << "192.168.2.1" << false;
    QTest::newRow("full mask inside") << "192.168.1.0/255.255.255.0" << "192.168.1.1" << true;
    QTest::newRow("full mask outside") << "192.168.1.0/255.255.255.0" << "192.168.0.255" << false;
    QTest::newRow("range first") << "10.0.0.1-10.0.0.9" << "10.0.0.1" << true;
    QTest::newRow("range last") << "10.0.0.1-10.0.0.9" << "10.0.0.9" << true;
    QTest::newRow("range above") << "10.0.0.1-10.0.0.9" << "10.0.0.10" << false;
    QTest::newRow("range below") << "10.0.0.1-10.0.0.9" << "10.0.0.0" << false;
    QTest::newRow("single same") << "8.8.8.8" << "8.8.8.8" << true;
    QTest::newRow("single other") << "8.8.8.8" << "8.8.4.4" << false;
    QTest::newRow("/32 same") << "10.1.1.1/32" << "10.1.1.1" << true;
    QTest::newRow("/32 neighbour") << "10.1.1.1/32" << "10.1.1.2" << false;
    // Both ends and the address have the top bit set. A signed comparison would order them below
    // 127.x.x.x and give the wrong answer.
    QTest::newRow("high addresses unsigned") << "200.0.0.0-250.0.0.0" << "230.1.2.3" << true;
}

void TestNetSegment::membership()
{
    QFETCH(QString, text);
    QFETCH(QString, address);
    QFETCH(bool, member);
    // The address goes in byte-swapped through packet(), while the rule holds numeric ends. This
    // checks that hasIPV4Addr converts between the two forms.
    QCOMPARE(rule(text).hasIPV4Addr(packet(address.toLatin1().constData())), member);
}

void TestNetSegment::conflicts_data()
{
    QTest::addColumn<QString>("mine");
    QTest::addColumn<QString>("other");
    QTest::addColumn<bool>("conflict");

    QTest::newRow("single single same") << "1.1.1.1" << "1.1.1.1" << true;
    QTest::newRow("single single differ") << "1.1.1.1" << "1.1.1.2" << false;
    QTest::newRow("single in range") << "1.1.1.5" << "1.1.1.1-1.1.1.9" << true;
    QTest::newRow("single beside range") << "1.1.1.10" << "1.1.1.1-1.1.1.9" << false;
    QTest::newRow("single in subnet") << "10.1.2.3" << "10.0.0.0/8" << true;
    QTest::newRow("single outside subnet") << "11.1.2.3" << "10.0.0.0/8" << false;
    QTest::newRow("range holds single") << "1.1.1.1-1.1.1.9" << "1.1.1.9" << true;
    QTest::newRow("range misses single") << "1.1.1.1-1.1.1.9" << "1.1.1.10" << false;
    QTest::newRow("ranges touch") << "1.1.1.1-1.1.1.5" << "1.1.1.5-1.1.1.9" << true;
    QTest::newRow("ranges touch, asked the other way") << "1.1.1.5-1.1.1.9" << "1.1.1.1-1.1.1.5" << true;
    QTest::newRow("ranges apart") << "1.1.1.1-1.1.1.4" << "1.1.1.5-1.1.1.9" << false;
    QTest::newRow("ranges apart, other way") << "1.1.1.5-1.1.1.9" << "1.1.1.1-1.1.1.4" << false;
    QTest::newRow("range over subnet") << "10.0.0.0-10.0.1.0" << "10.0.1.0/24" << true;
    QTest::newRow("subnet holds single") << "10.0.0.0/8" << "10.255.0.1" << true;
    QTest::newRow("subnet in range") << "10.0.1.0/24" << "10.0.0.0-10.0.2.0" << true;
    QTest::newRow("/16 and /24 inside") << "192.168.0.0/16" << "192.168.7.0/24" << true;
    QTest::newRow("/24 inside and /16") << "192.168.7.0/24" << "192.168.0.0/16" << true;
    QTest::newRow("subnets apart") << "192.168.7.0/24" << "192.168.8.0/24" << false;
    QTest::newRow("prefix and full mask") << "192.168.7.0/24" << "192.168.0.0/255.255.0.0" << true;
}

void TestNetSegment::conflicts()
{
    QFETCH(QString, mine);
    QFETCH(QString, other);
    QFETCH(bool, conflict);
    const IPV4_ADDR_ATTR a = rule(mine);
    const IPV4_ADDR_ATTR b = rule(other);
    QCOMPARE(a.segmentRuleConflictCheck(&b), conflict);
}

void TestNetSegment::badPrefixLengthsRefused()
{
    QbvIPV4NetSegment segmentWithBadRules(QStringLiteral("bad"), QString());
    // A prefix length above 32 is refused, and the segment keeps no rule for it.
    QVERIFY(!segmentWithBadRules.AddIPv4Group(numeric("10.0.0.0"), numeric("10.0.0.0"), 33, false));
    // 264 has 8 as its low byte. This checks that the value is refused as a whole and not cut down
    // to a /8.
    QVERIFY(!segmentWithBadRules.AddIPv4Group(numeric("10.0.0.0"), numeric("10.0.0.0"), 256 + 8, false));
    QVERIFY(segmentWithBadRules.AddIPv4Group(numeric("10.0.0.0"), numeric("10.0.0.0"), 8, false));
    QCOMPARE(segmentWithBadRules.GetIPv4Count(), 1);
    QVERIFY(!segmentWithBadRules.hasIPV4Addr(packet("11.0.0.1")));

    // A settings file edited by hand with such a rule: it is skipped, not
    // taken as every address.
    const QString file = m_config.filePath(QStringLiteral("bad.ini"));
    {
        QSettings settings(file, QSettings::IniFormat);
        // This writes the nested array layout that QbvIPV4NetSegment::load reads, with two
        // elements.
        settings.beginWriteArray(QStringLiteral("IPV4NetSegment"), 2);
        settings.setArrayIndex(0);
        settings.setValue(QStringLiteral("startIP"), numeric("10.0.0.0"));
        settings.setValue(QStringLiteral("endIP"), numeric("10.0.0.0"));
        // Element 0 carries an out-of-range prefix. Load must drop it rather than widen it to
        // every address.
        settings.setValue(QStringLiteral("mask"), 40);
        settings.setValue(QStringLiteral("bitsMask"), false);
        settings.setArrayIndex(1);
        // Element 1 has no mask or bitsMask keys, and it loads as the single address 20.0.0.1.
        settings.setValue(QStringLiteral("startIP"), numeric("20.0.0.1"));
        settings.setValue(QStringLiteral("endIP"), numeric("20.0.0.1"));
        settings.endArray();
    }
    QSettings settings(file, QSettings::IniFormat);
    QbvIPV4NetSegment loaded(QStringLiteral("loaded"), QString());
    loaded.load(&settings);
    // Each rule's text ends with a newline. Only the second element survived, so the text is one
    // line.
    QCOMPARE(loaded.ruleText(), QStringLiteral("20.0.0.1\n"));
    QVERIFY(!loaded.hasIPV4Addr(packet("8.8.8.8")));

    IPV4_ADDR_ATTR handMade = rule(QStringLiteral("10.0.0.0/8"));
    // Setting the mask field directly skips AddIPv4Group's check. The next lines show that an
    // invalid rule matches no address and conflicts with no rule.
    handMade.mask = 99;
    QVERIFY(!handMade.isValid());
    QVERIFY(!handMade.hasIPV4Addr(packet("1.2.3.4")));
    const IPV4_ADDR_ATTR any = rule(QStringLiteral("1.2.3.4"));
    QVERIFY(!handMade.segmentRuleConflictCheck(&any));
}

void TestNetSegment::segmentRuleTextAndConflictByName()
{
    const auto office = segment(QStringLiteral("office"), {"10.0.0.1", "10.0.0.1-10.0.0.9"});
    // The rule text joins the rules in the order they were added, each with a trailing newline. A
    // segment with no rules gives an empty string.
    QCOMPARE(office->ruleText(), QStringLiteral("10.0.0.1\n10.0.0.1-10.0.0.9\n"));
    QCOMPARE(segment(QStringLiteral("empty"), {})->ruleText(), QString());
    QVERIFY(office->hasIPV4Addr(packet("10.0.0.9")));
    QVERIFY(!office->hasIPV4Addr(packet("10.0.0.10")));
    QCOMPARE(office->GetGroupType(), QBV_GROUP_IPV4);
    QCOMPARE(office->position(), QStringLiteral("pos-office"));

    const auto candidate = segment(QStringLiteral("candidate"), {"10.0.0.5"});
    QVERIFY(office->segmentRuleConflictCheck(QStringLiteral("candidate"), candidate.get()));
    // When the name is office's own, office leaves itself out, so the overlap is not reported.
    QVERIFY(!office->segmentRuleConflictCheck(QStringLiteral("office"), candidate.get()));
    // The name comparison is case-sensitive. "Office" is not "office", so the overlap counts.
    QVERIFY(office->segmentRuleConflictCheck(QStringLiteral("Office"), candidate.get()));
}

// The operator's segments as the settings plug-in keeps them: one INI file
// in the per-user folder, one array element per segment.
void TestNetSegment::settingsRoundTrip()
{
    // This QSettings is only used to learn the per-user INI path that Qt picks for this
    // organization and application under m_config.
    const QSettings probe(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Brimvale"),
                          QStringLiteral("TORVA"));
    // probe.fileName() ends in ".../Brimvale/TORVA.ini". Its folder plus "/TORVA/" gives the
    // settings folder beside it.
    const QString folder = QFileInfo(probe.fileName()).absolutePath() + QStringLiteral("/TORVA/");
    // Confirms that XDG_CONFIG_HOME from initTestCase took effect, so nothing is written outside
    // the temporary folder.
    QVERIFY(folder.startsWith(m_config.path() + QStringLiteral("/Brimvale/")));
    QVERIFY(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("netsegment.ini");

    std::vector<std::unique_ptr<QbvIPV4NetSegment>> saved;
    saved.push_back(segment(QStringLiteral("办公网"), {"192.168.1.0/24", "10.0.0.1-10.0.0.9", "8.8.8.8"}));
    saved.push_back(segment(QStringLiteral("servers"), {"172.16.0.0/255.240.0.0"}));
    saved.push_back(segment(QStringLiteral("empty"), {}));
    {
        QSettings settings(file, QSettings::IniFormat);
        settings.beginWriteArray(QStringLiteral("segments"));
        for (size_t i = 0; i < saved.size(); ++i) {
            settings.setArrayIndex(int(i));
            settings.setValue(QStringLiteral("name"), saved[i]->groupName());
            // save writes the segment's own IPV4NetSegment array inside the current element of
            // "segments", next to the name key.
            saved[i]->save(&settings);
        }
        settings.endArray();
    }

    QSettings settings(file, QSettings::IniFormat);
    const int count = settings.beginReadArray(QStringLiteral("segments"));
    QCOMPARE(count, int(saved.size()));
    for (int i = 0; i < count; ++i) {
        settings.setArrayIndex(i);
        QbvIPV4NetSegment loaded(settings.value(QStringLiteral("name")).toString(), QString());
        loaded.load(&settings);
        QCOMPARE(loaded.groupName(), saved[size_t(i)]->groupName());
        QCOMPARE(loaded.ruleText(), saved[size_t(i)]->ruleText());
        // A second load into the same segment appends rather than replaces, so the rule count
        // doubles. Callers that reload must start from a new segment.
        loaded.load(&settings);
        QCOMPARE(loaded.GetIPv4Count(), 2 * saved[size_t(i)]->GetIPv4Count());
    }
    settings.endArray();
    // QSettings array keys count from 1, so element 3 is the "empty" segment, saved with an array
    // size of 0.
    QCOMPARE(settings.value(QStringLiteral("segments/3/IPV4NetSegment/size")).toInt(), 0);
    QCOMPARE(settings.value(QStringLiteral("segments/1/IPV4NetSegment/1/mask")).toString(),
             QStringLiteral("24"));
    // The start is stored in numeric form, not in the byte-swapped form that lookups use.
    QCOMPARE(settings.value(QStringLiteral("segments/1/IPV4NetSegment/1/startIP")).toString(),
             QString::number(numeric("192.168.1.0")));
}

void TestNetSegment::builtInAnswers_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("local");
    QTest::addColumn<bool>("multicast");
    QTest::addColumn<bool>("broadcast");

    QTest::newRow("private /16") << "192.168.1.5" << true << false << false;
    // A directed broadcast in a private network is local through the private group, but it is not
    // the limited broadcast that isBroadcastAddr reports.
    QTest::newRow("directed broadcast") << "192.168.1.255" << true << false << false;
    QTest::newRow("private /8") << "10.9.8.7" << true << false << false;
    QTest::newRow("private /12 top") << "172.31.0.1" << true << false << false;
    QTest::newRow("loopback") << "127.0.0.1" << true << false << false;
    QTest::newRow("link local") << "169.254.3.4" << true << false << false;
    QTest::newRow("this network") << "0.1.2.3" << true << false << false;
    QTest::newRow("benchmark /15") << "198.19.0.1" << true << false << false;
    QTest::newRow("test net") << "192.0.2.77" << true << false << false;
    QTest::newRow("relay anycast") << "192.88.99.1" << true << false << false;
    // Multicast addresses are also local, so the built-in local answer covers the multicast group
    // as well.
    QTest::newRow("mDNS") << "224.0.0.251" << true << true << false;
    QTest::newRow("multicast low") << "224.0.0.1" << true << true << false;
    QTest::newRow("multicast mid") << "239.1.2.3" << true << true << false;
    QTest::newRow("SSDP") << "239.255.255.250" << true << true << false;
    QTest::newRow("limited broadcast") << "255.255.255.255" << true << false << true;
    QTest::newRow("public") << "8.8.8.8" << false << false << false;
    QTest::newRow("above private /12") << "172.32.0.1" << false << false << false;
    QTest::newRow("above benchmark") << "198.20.0.1" << false << false << false;
    QTest::newRow("public data networks") << "14.1.2.3" << false << false << false;
    QTest::newRow("reserved above multicast") << "240.0.0.1" << false << false << false;
}

void TestNetSegment::builtInAnswers()
{
    QFETCH(QString, address);
    QFETCH(bool, local);
    QFETCH(bool, multicast);
    QFETCH(bool, broadcast);
    QbvNetSegmentManager manager;
    const quint32 a = packet(address.toLatin1().constData());
    QCOMPARE(manager.isLocalAddr(a), local);
    QCOMPARE(manager.isMulticastAddr(a), multicast);
    QCOMPARE(manager.isBroadcastAddr(a), broadcast);
    // A manager with no operator segments finds no segment for any address, so built-in groups are
    // never returned by queryNetSegment.
    QCOMPARE(manager.queryNetSegment(a), nullptr);
}

void TestNetSegment::operatorSegments()
{
    QbvNetSegmentManager manager;
    // This probe covers every address. Because no conflict is reported, the overlap test leaves
    // the built-in groups out.
    const auto probe = segment(QStringLiteral("probe"), {"0.0.0.0-255.255.255.255"});
    QVERIFY(!manager.segmentRuleConflictCheck(QStringLiteral("probe"), probe.get()));
    // A null segment is refused before anything else is done with it.
    QVERIFY(!manager.AddIPv4Group(nullptr));

    // release() hands each segment to the manager. Overlapping B and A are both accepted, since
    // adding does not run the overlap test.
    QVERIFY(manager.AddIPv4Group(segment(QStringLiteral("B"), {"10.0.0.0/8"}).release()));
    QVERIFY(manager.AddIPv4Group(segment(QStringLiteral("A"), {"10.0.0.1"}).release()));
    QVERIFY(manager.AddIPv4Group(segment(QStringLiteral("C"), {"8.8.8.0/24"}).release()));
    QCOMPARE(manager.queryNetSegment(packet("10.0.0.1"))->groupName(), QStringLiteral("A"));
    QCOMPARE(manager.queryNetSegment(packet("10.0.0.2"))->groupName(), QStringLiteral("B"));
    QString name;
    QString position;
    QVERIFY(manager.queryNetSegment(packet("8.8.8.8"), &name, &position));
    QCOMPARE(name, QStringLiteral("C"));
    QCOMPARE(position, QStringLiteral("pos-C"));
    QVERIFY(!manager.isLocalAddr(packet("8.8.8.8")));

    // The segment being edited is left out of its own overlap test.
    const auto editedA = segment(QStringLiteral("A"), {"10.0.0.1"});
    // Even under its own name, edited A still overlaps B's /8. Leaving A out does not leave out
    // the other segments.
    QVERIFY(manager.segmentRuleConflictCheck(QStringLiteral("A"), editedA.get()));
    const auto editedC = segment(QStringLiteral("C"), {"8.8.8.9"});
    QVERIFY(!manager.segmentRuleConflictCheck(QStringLiteral("C"), editedC.get()));
    QVERIFY(manager.segmentRuleConflictCheck(QStringLiteral("D"), editedC.get()));

    QVERIFY(!manager.removeNetSegment(QStringLiteral("nothing")));
    // Ownership returns to the caller once C is removed, so the pointer is wrapped first. It is
    // deleted when this scope ends, before the manager is destroyed.
    std::unique_ptr<QbvIPV4NetSegment> returnedC(manager.queryNetSegment(packet("8.8.8.8")));
    QVERIFY(manager.removeNetSegment(QStringLiteral("C")));
    QVERIFY(!manager.queryNetSegment(packet("8.8.8.8"), &name, &position));
    // Removed segments belong to the caller again; the manager's end must
    // not touch them.
    std::unique_ptr<QbvIPV4NetSegment> returned(manager.queryNetSegment(packet("10.0.0.1")));
    // The segment wrapped in returned is deleted at the end of the scope, before the manager that
    // gave it back.
    QVERIFY(manager.removeNetSegment(QStringLiteral("A")));
}

void TestNetSegment::builtInGroupsCannotBeReplaced()
{
    QbvNetSegmentManager manager;
    auto fake = segment(QStringLiteral("IDS_PRIV_NET"), {"8.8.8.0/24"});
    // A segment that takes a built-in group's name is refused. fake keeps ownership, and the
    // private group's answers stay as they were.
    QVERIFY(!manager.AddIPv4Group(fake.get()));
    QVERIFY(!manager.isLocalAddr(packet("8.8.8.8")));
    QVERIFY(manager.isLocalAddr(packet("10.1.1.1")));
    // Asking by a built-in name gives no segment, and removing by a built-in name is refused on
    // the next line.
    QCOMPARE(manager.AddIPv4Group(QStringLiteral("IDS_MULTI_ADDR")), nullptr);
    QVERIFY(!manager.removeNetSegment(QStringLiteral("IDS_MULTI_ADDR")));
    QVERIFY(manager.isMulticastAddr(packet("224.0.0.1")));
    QVERIFY(QbvNetSegmentManager::isBuiltInGroupName(QStringLiteral("IDS_LOCAL_SUBNETS")));
    QVERIFY(!QbvNetSegmentManager::isBuiltInGroupName(QStringLiteral("office")));
}

void TestNetSegment::displacedSegmentIsReleased()
{
    QbvNetSegmentManager manager;
    QbvIPV4NetSegment* first = segment(QStringLiteral("lab"), {"10.1.0.0/16"}).release();
    QVERIFY(manager.AddIPv4Group(first));
    // Adding the same pointer a second time is accepted, and the manager still answers with that
    // same object.
    QVERIFY(manager.AddIPv4Group(first));
    QCOMPARE(manager.queryNetSegment(packet("10.1.2.3")), first);
    // A new segment with the same name takes the place of the old one. The old /16 stops matching
    // and only the new /16 answers.
    QVERIFY(manager.AddIPv4Group(segment(QStringLiteral("lab"), {"10.2.0.0/16"}).release()));
    QCOMPARE(manager.queryNetSegment(packet("10.1.2.3")), nullptr);
    QCOMPARE(manager.queryNetSegment(packet("10.2.2.3"))->groupName(), QStringLiteral("lab"));
}

void TestNetSegment::localSegmentsFollowEdits()
{
    // The local test reads what the latest edit published.
    QbvNetSegmentManager manager;
    const quint32 address = packet("8.8.8.8");
    QVERIFY(!manager.isLocalAddr(address));
    auto office = segment(QStringLiteral("office"), {"8.8.8.0/24"});
    // Marking a segment local makes its addresses count in isLocalAddr, besides the built-in local
    // groups.
    office->setLocal(true);
    QVERIFY(manager.AddIPv4Group(office.release()));
    QVERIFY(manager.isLocalAddr(address));
    auto moved = segment(QStringLiteral("office"), {"8.8.9.0/24"});
    moved->setLocal(true);
    QVERIFY(manager.AddIPv4Group(moved.release()));
    QVERIFY(!manager.isLocalAddr(address));
    QVERIFY(manager.isLocalAddr(packet("8.8.9.1")));
    std::unique_ptr<QbvIPV4NetSegment> returned(manager.queryNetSegment(packet("8.8.9.1")));
    QVERIFY(manager.removeNetSegment(QStringLiteral("office")));
    QVERIFY(!manager.isLocalAddr(packet("8.8.9.1")));
    // Removing the operator's segment leaves the built-in private answers untouched.
    QVERIFY(manager.isLocalAddr(packet("10.1.1.1")));
}

void TestNetSegment::segmentBroadcastsFollowEdits()
{
    // Only the subnets of the operator's segments have one, as the latest
    // edit left them.
    QbvNetSegmentManager manager;
    // A built-in private /8 gives no segment broadcast; only operator segments take part.
    QVERIFY(!manager.isSegmentBroadcastAddr(packet("10.255.255.255")));
    QVERIFY(manager.AddIPv4Group(segment(QStringLiteral("office"), {"8.8.8.0/24", "9.9.9.9", "7.7.7.0-7.7.7.255"}).release()));
    // The last address of an operator /24 is its broadcast address. The network address, a single
    // rule and the top of a range are not.
    QVERIFY(manager.isSegmentBroadcastAddr(packet("8.8.8.255")));
    for (const char* address : {"8.8.8.254", "8.8.8.0", "9.9.9.9", "7.7.7.255"})
        QVERIFY2(!manager.isSegmentBroadcastAddr(packet(address)), address);
    // Replacing the segment by name drops the old subnet's broadcast and adds the new one.
    QVERIFY(manager.AddIPv4Group(segment(QStringLiteral("office"), {"8.8.9.0/24"}).release()));
    QVERIFY(!manager.isSegmentBroadcastAddr(packet("8.8.8.255")));
    QVERIFY(manager.isSegmentBroadcastAddr(packet("8.8.9.255")));
    std::unique_ptr<QbvIPV4NetSegment> returned(manager.queryNetSegment(packet("8.8.9.1")));
    QVERIFY(manager.removeNetSegment(QStringLiteral("office")));
    QVERIFY(!manager.isSegmentBroadcastAddr(packet("8.8.9.255")));
}

void TestNetSegment::localAnswersAgreeWithTheSegments()
{
    // Random local and other segments of subnets (prefixes and masks, also
    // masks with holes), ranges, single addresses and refused prefixes:
    // the manager's answer must be the segments' own for every address.
    std::mt19937 random(5);
    // The seed is fixed, so every run checks the same 20 rounds of six segments each, with four
    // random rules per segment.
    for (int round = 0; round < 20; ++round) {
        QbvNetSegmentManager manager;
        QList<std::shared_ptr<QbvIPV4NetSegment>> local;
        for (int s = 0; s < 6; ++s) {
            auto made = std::make_shared<QbvIPV4NetSegment>(QStringLiteral("s%1").arg(s), QString());
            for (int r = 0; r < 4; ++r) {
                const quint32 start = quint32((200u << 24) | (random() & 0x00FFFFFF));
                switch (random() % 4) {
                case 0:
                    // Prefix lengths run from 8 to 32 (8 plus 0 to 24), so each one is in range.
                    made->AddIPv4Group(start, start, 8 + random() % 25, false);
                    break;
                case 1:
                    // This is a dotted mask whose third byte is random. 0xFFFF3A00, for example,
                    // has zero bits between one bits, a mask with holes.
                    made->AddIPv4Group(start, start, 0xFFFF0000u | (random() & 0xFF00u), true);
                    break;
                case 2:
                    // Ranges are up to 4999 addresses wide, and their end may pass the top of
                    // 200.255.255.255.
                    made->AddIPv4Group(start, start + random() % 5000, 0, false);
                    break;
                default:
                    made->AddIPv4Group(start, start, 0, false);
                    break;
                }
            }
            made->setLocal(random() % 2);
            // The manager takes ownership, so it gets a copy built from the rules the original
            // accepted. The original stays alive in local to compute the expected answer.
            auto* copy = new QbvIPV4NetSegment(made->groupName(), QString());
            for (const IPV4_ADDR_ATTR* r : made->rules())
                copy->AddIPv4Group(r->startIP, r->endIP, r->mask, r->bitsMask);
            copy->setLocal(made->isLocal());
            QVERIFY(manager.AddIPv4Group(copy));
            if (made->isLocal())
                local.append(made);
        }
        // Each probe must get the same answer from the manager as from the OR of the local
        // segments' own membership tests.
        for (int i = 0; i < 20000; ++i) {
            const quint32 address = qbswap(quint32((200u << 24) | (random() & 0x00FFFFFF)));
            bool expected = false;
            for (const auto& made : local)
                expected = expected || made->hasIPV4Addr(address);
            // Non-local segments are left out of expected, so they must never make an address
            // local.
            QCOMPARE(manager.isLocalAddr(address), expected);
        }
    }
}

// Capture and worker threads ask while the GUI thread edits. Run under
// ThreadSanitizer to see races; here it must simply not crash.
void TestNetSegment::lookupsDuringEdits()
{
    QbvNetSegmentManager manager;
    // The readers poll stop and count their answers with atomics, because the main thread reads
    // and writes both while they run.
    std::atomic<bool> stop{false};
    std::atomic<long> answers{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&manager, &stop, &answers] {
            QString name;
            QString position;
            while (!stop.load()) {
                for (quint32 host = 0; host < 64; ++host) {
                    // This is the packet form of 10.0.host.1, for host from 0 to 63.
                    const quint32 address = qbswap((10u << 24) | (host << 8) | 1u);
                    manager.isLocalAddr(address);
                    manager.isMulticastAddr(address);
                    // A found segment with an empty name would mean a reader saw a half-made or
                    // freed segment, and that aborts the run.
                    if (manager.queryNetSegment(address, &name, &position) && name.isEmpty())
                        qFatal("segment without name");
                    ++answers;
                }
            }
        });
    }
    // Waits until the readers are running, so the edits below happen while lookups are in
    // progress.
    while (answers.load() == 0)
        std::this_thread::yield();
    // The editor keeps its own pointers, as the settings page does.
    QMap<QString, QbvIPV4NetSegment*> added;
    // The names cycle through seg0 to seg15, so most adds replace a segment by name, and the
    // subnet cycles through 64 /24s.
    for (int round = 0; round < 2000; ++round) {
        const QString name = QStringLiteral("seg%1").arg(round % 16);
        // The overlap test is run against a manager that readers are querying, as the settings
        // page does before saving.
        auto made = segment(name, {QStringLiteral("10.0.%1.0/24").arg(round % 64)});
        manager.segmentRuleConflictCheck(name, made.get());
        QbvIPV4NetSegment* kept = made.release();
        QVERIFY(manager.AddIPv4Group(kept));
        // A later add under the same name overwrites the map entry. Only the latest pointer for
        // each name is kept for deletion.
        added.insert(name, kept);
        // Every third round removes a name that was added earlier, so removals keep mixing with
        // adds.
        if (round % 3 == 0) {
            const QString gone = QStringLiteral("seg%1").arg((round / 3) % 16);
            if (added.contains(gone)) {
                QVERIFY(manager.removeNetSegment(gone));
                // After removal the segment belongs to the editor again, so deleting it here must
                // not disturb the manager or the readers.
                delete added.take(gone);
            }
        }
    }
    // The readers are stopped and joined before the manager goes out of scope, so none of them
    // touches it after it is destroyed.
    stop = true;
    for (auto& reader : readers)
        reader.join();
    QVERIFY(answers.load() > 0);
}

QTEST_GUILESS_MAIN(TestNetSegment)
#include "test_netsegment.moc"
