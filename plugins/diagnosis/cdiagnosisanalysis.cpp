/*
 * Builds the single packet receiver that feeds the ICMP and ARP detectors, and wires the diagnosis
 * models from two tables. One table lists the model classes offered to the reports. The other
 * lists the page actions with their page, position, label, class, object name, badge signal and
 * parent detector. The private constructor takes the detector instances and wires once; the public
 * one only collects the detectors it is given. onPacket hands each packet to the collected
 * detectors in order, unless the receiver is disabled.
 */
#include "cdiagnosisanalysis.h"

#include "RealTimeInterfaces.h"
#include "ReportInterface.h"
#include "carpanalysis.h"
#include "carpattackmodel.h"
#include "cicmpdiagnosismodel.h"
#include "cicmpv4analysis.h"
#include "cipconfilictmodel.h"
#include "qbvpluginmanager.h"

#include <QCoreApplication>

namespace {

enum Page { DiagnosisPage, SecurityPage };

struct PageActionRow {
    Page page;
    int index;
    const char* text;
    const QMetaObject* model;
    const char* modelName;
    const char* objectName;
    const char* badge;
    bool arp; // parent: the ARP detector, else the ICMP detector
};

// One row per page action. index is the action's position on its page, and badge is a signal
// signature written in the form Qt's SIGNAL macro produces, with a leading '2'; it is stored on
// the action as the badgeValue property.
const PageActionRow kPageActions[] = {
    {DiagnosisPage, 0, QT_TRANSLATE_NOOP("CDiagnosisAnalysis", "网络不可达"), &CUnreachDiagnosisModel::staticMetaObject,
     "CUnreachDiagnosisModel", "NetUnreach", "2onIcmpUnreachableCatched(int)", false},
    {DiagnosisPage, 1, QT_TRANSLATE_NOOP("CDiagnosisAnalysis", "网络拥塞"),
     &CNetCongestionDiagnosisModel::staticMetaObject, "CNetCongestionDiagnosisModel", "NetCongestion",
     "2onIcmpSourceQuenchCatched(int)", false},
    {DiagnosisPage, 2, QT_TRANSLATE_NOOP("CDiagnosisAnalysis", "IP地址冲突"), &CIPConfilictModel::staticMetaObject,
     "CIPConfilictModel", "IPConfilict", "2onIPConflictCatched(int)", true},
    {DiagnosisPage, 3, QT_TRANSLATE_NOOP("CDiagnosisAnalysis", "路由环路"),
     &CRoutingLoopsDiagnosisModel::staticMetaObject, "CRoutingLoopsDiagnosisModel", "RoutLoop",
     "2onRoutingLoopsCatched(int)", false},
    {SecurityPage, 5, QT_TRANSLATE_NOOP("CDiagnosisAnalysis", "ARP攻击"), &CArpAttackModel::staticMetaObject,
     "CArpAttackModel", "ArpAttack", "2onArpAttackCatched(int)", true},
};

// Offered to the reports in this order; the routing loops are not.
const struct {
    const char* name;
    const QMetaObject* model;
} kReportModels[] = {
    {"CUnreachDiagnosisModel", &CUnreachDiagnosisModel::staticMetaObject},
    {"CNetCongestionDiagnosisModel", &CNetCongestionDiagnosisModel::staticMetaObject},
    {"CIPConfilictModel", &CIPConfilictModel::staticMetaObject},
    {"CArpAttackModel", &CArpAttackModel::staticMetaObject},
};

} // namespace

CDiagnosisAnalysis* CDiagnosisAnalysis::instance()
{
    // A function-local static, so the receiver is made and wired on the first call only and is
    // never deleted.
    static CDiagnosisAnalysis* receiver = new CDiagnosisAnalysis;
    return receiver;
}

CDiagnosisAnalysis::CDiagnosisAnalysis(CICMPv4Analysis* icmp, CARPAnalysis* arp) : m_icmp(icmp), m_arp(arp)
{
    // The order of appending is the order onPacket uses: ICMP first, then ARP. A null detector is
    // left out of the list.
    if (m_icmp)
        m_detectors.append(m_icmp);
    if (m_arp)
        m_detectors.append(m_arp);
}

CDiagnosisAnalysis::CDiagnosisAnalysis() : CDiagnosisAnalysis(CICMPv4Analysis::instance(), CARPAnalysis::instance())
{
    wireModels();
}

void CDiagnosisAnalysis::wireModels()
{
    QbvPluginManager* manager = QbvPluginManager::instance();
    // The classes go into the factory even when no report plug-in is loaded; their names go to the
    // reports only when that interface is found.
    for (const auto& model : kReportModels)
        manager->registerObject(model.name, *model.model);
    if (auto* reports = qbvFindPluginInterface<ReportInterface>()) {
        for (const auto& model : kReportModels)
            reports->addModelName(QString::fromLatin1(model.name));
    }
    auto* realTime = qbvFindPluginInterface<RealTimeAnalysisInterface>();
    AnalysisIntrtface* pages = realTime ? realTime->analysisInterface() : nullptr;
    // Without the analysis pages no action is made, and the routing-loop model's class stays
    // unregistered, because only the page table names it.
    if (!pages)
        return;
    for (const PageActionRow& row : kPageActions) {
        manager->registerObject(row.modelName, *row.model);
        // The IP-conflict and ARP-attack rows hang their actions on the ARP detector, and the rest
        // hang on the ICMP one. pageAction returns the existing action when one of the same object
        // name is still alive.
        CDiagnosisDetector* parent = row.arp ? static_cast<CDiagnosisDetector*>(m_arp) : m_icmp;
        // The labels were only marked with QT_TRANSLATE_NOOP under the CDiagnosisAnalysis context,
        // so they are translated here, with that same context.
        QAction* action = parent->pageAction(QString::fromLatin1(row.objectName),
                                             QCoreApplication::translate("CDiagnosisAnalysis", row.text),
                                             row.modelName, row.badge);
        if (row.page == DiagnosisPage)
            pages->addDiagnosisAction(action, row.index);
        else
            pages->addSecurityAnalysisAction(action, row.index);
    }
}

void CDiagnosisAnalysis::onPacket(QbvPacket& packet, const PacketLayerRefs* refs)
{
    // A relaxed load is enough because the flag only decides whether packets are passed on; no
    // other data is published through it.
    if (!m_enabled.load(std::memory_order_relaxed))
        return;
    for (PacketDiagnosisInterface* detector : qAsConst(m_detectors))
        detector->onPacket(packet, refs);
}
