/*
 * Table models for the three ICMP event lists, all sharing one eight-column layout. The base class
 * chooses which list's signal to follow, and subjectAddress and clientAddress choose which record
 * addresses fill the subject and client columns. The unreachable and congestion tables take the
 * subject from an ICMP record's original destination and the client from the peer address. The
 * routing-loop table uses the peer address as subject and the record's own address as client. The
 * gateway column comes from the real-time plug-in, which is found once by scanning the plug-in
 * list.
 */
#include "cicmpdiagnosismodel.h"

#include "RealTimeInterfaces.h"
#include "cicmpv4analysis.h"
#include "qbvformat.h"
#include "qbvpluginmanager.h"

namespace {

// The last of the eight headers: this column shows the severity name and is the one the base class
// colours.
constexpr int kSeverityColumn = 7;

QStringList icmpHeaders(const QString& subjectHeader, const QString& locationHeader)
{
    return {subjectHeader,
            locationHeader,
            QCoreApplication::translate("CIcmpDiagnosisModel", "网段"),
            QCoreApplication::translate("CIcmpDiagnosisModel", "客户端IP地址"),
            QCoreApplication::translate("CIcmpDiagnosisModel", "客户端地理位置"),
            QCoreApplication::translate("CIcmpDiagnosisModel", "消息主机IP地址"),
            QCoreApplication::translate("CIcmpDiagnosisModel", "事件名称"),
            QCoreApplication::translate("CIcmpDiagnosisModel", "严重程度")};
}

// Returns the first loaded plug-in object that casts to RealTimeAnalysisInterface, or null when
// none is loaded.
QObject* realTimePlugin()
{
    for (QObject* plugin : QbvPluginManager::instance()->pluginList()) {
        if (qobject_cast<RealTimeAnalysisInterface*>(plugin))
            return plugin;
    }
    return nullptr;
}

} // namespace

CIcmpDiagnosisModel::CIcmpDiagnosisModel(QObject* parent, const QString& title, const QString& subjectHeader,
                                         const QString& locationHeader, int list)
    : CDiagnosisModel(parent, title, icmpHeaders(subjectHeader, locationHeader),
                      {QStringLiteral("100"), QStringLiteral("150"), QStringLiteral("100"), QStringLiteral("100"),
                       QStringLiteral("150"), QStringLiteral("100"), QStringLiteral("100"), QStringLiteral("100")},
                      kSeverityColumn),
      m_realTime(realTimePlugin())
{
    CICMPv4Analysis* detector = CICMPv4Analysis::instance();
    fill(detector, list);
    // Any list other than the first two follows the routing-loop signal, so the list number
    // decides both the copied records and the signal.
    switch (list) {
    case CICMPv4Analysis::UnreachableList:
        connect(detector, &CICMPv4Analysis::onIcmpUnreachableCatched, this, &CIcmpDiagnosisModel::onDiagnosisCatched);
        break;
    case CICMPv4Analysis::SourceQuenchList:
        connect(detector, &CICMPv4Analysis::onIcmpSourceQuenchCatched, this,
                &CIcmpDiagnosisModel::onDiagnosisCatched);
        break;
    default:
        connect(detector, &CICMPv4Analysis::onRoutingLoopsCatched, this, &CIcmpDiagnosisModel::onDiagnosisCatched);
        break;
    }
}

quint32 CIcmpDiagnosisModel::subjectAddress(const DiagnosisItem& record) const
{
    // Records that are not IcmpDiagnosisItem give address 0.
    const auto* icmp = dynamic_cast<const IcmpDiagnosisItem*>(&record);
    return icmp ? icmp->originalDestination : 0;
}

quint32 CIcmpDiagnosisModel::clientAddress(const DiagnosisItem& record) const
{
    return record.peerAddress;
}

QString CIcmpDiagnosisModel::gatewayText() const
{
    auto* realTime = qobject_cast<RealTimeAnalysisInterface*>(m_realTime.data());
    // A null plug-in pointer, or one without the interface, gives an empty cell.
    return realTime ? QbvFormat::formatIpAddress(realTime->gatewayAddress()) : QString();
}

QVariant CIcmpDiagnosisModel::displayText(const DiagnosisItem& record, int column) const
{
    switch (column) {
    case 0:
        return QbvFormat::formatIpAddress(subjectAddress(record));
    case 1:
        // With a network segment, the location and segment columns come from the record; otherwise
        // the subject address is looked up and groupText fills the segment column.
        return record.hasNetSegment ? record.netSegmentPosition
                                     : QbvFormat::queryIPChinaInfo(subjectAddress(record));
    case 2:
        return record.hasNetSegment ? record.netSegmentName : record.groupText;
    case 3:
        return QbvFormat::formatIpAddress(clientAddress(record));
    case 4:
        return QbvFormat::queryIPChinaInfo(clientAddress(record));
    case 5:
        return gatewayText();
    case 6:
        return record.eventName();
    default:
        return record.severityName();
    }
}

void CIcmpDiagnosisModel::onDiagnosisCatched(int size, DiagnosisItem* item)
{
    // After any row change the whole table is marked changed. After a reset the list is empty, so
    // nothing is emitted.
    if (!catchEvent(size, item) || m_items.isEmpty())
        return;
    emit dataChanged(index(0, 0), index(m_items.size() - 1, columnCount() - 1));
}

CUnreachDiagnosisModel::CUnreachDiagnosisModel(QObject* parent)
    : CIcmpDiagnosisModel(parent, tr("网络不可达"), tr("不可达地址"), tr("不可达地址地理位置"),
                          CICMPv4Analysis::UnreachableList)
{
}

CNetCongestionDiagnosisModel::CNetCongestionDiagnosisModel(QObject* parent)
    : CIcmpDiagnosisModel(parent, tr("网络拥塞"), tr("目的地址"), tr("目的地址地理位置"),
                          CICMPv4Analysis::SourceQuenchList)
{
}

CRoutingLoopsDiagnosisModel::CRoutingLoopsDiagnosisModel(QObject* parent)
    : CIcmpDiagnosisModel(parent, tr("路由环路"), tr("环路目的地址"), tr("环路目的地址地理位置"),
                          CICMPv4Analysis::RoutingLoopList)
{
}

quint32 CRoutingLoopsDiagnosisModel::subjectAddress(const DiagnosisItem& record) const
{
    return record.peerAddress;
}

quint32 CRoutingLoopsDiagnosisModel::clientAddress(const DiagnosisItem& record) const
{
    return record.address;
}
