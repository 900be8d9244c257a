/*
 * Table model of IP address conflicts, fed by the ARP detector's conflict list. The constructor
 * first loads the records the detector already holds, then follows its signal for new ones. There
 * are five columns, and the severity column is passed to the base.
 */
#include "cipconfilictmodel.h"

#include "carpanalysis.h"
#include "qbvformat.h"

namespace {
constexpr int kSeverityColumn = 4;
}

CIPConfilictModel::CIPConfilictModel(QObject* parent)
    : CDiagnosisModel(parent, tr("IP地址冲突"),
                      {tr("冲突地址"), tr("物理地址1"), tr("物理地址2"), tr("事件名称"), tr("严重程度")},
                      {QStringLiteral("100"), QStringLiteral("120"), QStringLiteral("120"), QStringLiteral("100"),
                       QStringLiteral("150")},
                      kSeverityColumn)
{
    CARPAnalysis* detector = CARPAnalysis::instance();
    fill(detector, CARPAnalysis::ConflictList);
    connect(detector, &CARPAnalysis::onIPConflictCatched, this, &CIPConfilictModel::onIPConflictCatched);
}

QVariant CIPConfilictModel::displayText(const DiagnosisItem& record, int column) const
{
    switch (column) {
    case 0:
        return QbvFormat::formatIpAddress(record.address);
    case 1:
        return QbvFormat::formatMacAddress(record.macAddress);
    case 2:
        return QbvFormat::formatMacAddress(record.peerMacAddress);
    case 3:
        return record.eventName();
    // Column 4 and any higher index show the severity.
    default:
        return record.severityName();
    }
}

void CIPConfilictModel::onIPConflictCatched(int size, DiagnosisItem* item)
{
    catchEvent(size, item);
}
