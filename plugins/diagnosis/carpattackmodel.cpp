/*
 * Shows the ARP detector's attack list as a five-column table. The constructor copies the records
 * announced so far and then follows the detector's announcements. Each cell is computed from its
 * record only when the view asks for it.
 */
#include "carpattackmodel.h"

#include "carpanalysis.h"
#include "cqueryhostname.h"
#include "qbvformat.h"

CArpAttackModel::CArpAttackModel(QObject* parent)
    : CDiagnosisModel(parent, tr("ARP攻击"), {tr("攻击类型"), tr("主机名"), tr("IP地址"), tr("物理地址"), tr("地理位置")},
                      {QStringLiteral("100"), QStringLiteral("100"), QStringLiteral("100"), QStringLiteral("120"),
                       QStringLiteral("100")},
                      -1)
{
    CARPAnalysis* detector = CARPAnalysis::instance();
    // The copy comes first and the connection second. By the detector's delivery rule, each record
    // announced later then reaches the slot exactly once, so no row is doubled or lost.
    fill(detector, CARPAnalysis::AttackList);
    connect(detector, &CARPAnalysis::onArpAttackCatched, this, &CArpAttackModel::onArpAttackCatched);
}

QVariant CArpAttackModel::displayText(const DiagnosisItem& record, int column) const
{
    switch (column) {
    case 0:
        return record.eventName();
    case 1:
        return CQueryHostName::instance()->hostName(QbvFormat::formatIpAddress(record.address));
    case 2:
        return QbvFormat::formatIpAddress(record.address);
    case 3:
        return QbvFormat::formatMacAddress(record.macAddress);
    default:
        return QbvFormat::queryIPChinaInfo(record.address);
    }
}

void CArpAttackModel::onArpAttackCatched(int size, DiagnosisItem* item)
{
    catchEvent(size, item);
}
