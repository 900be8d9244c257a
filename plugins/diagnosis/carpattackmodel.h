// ARP storms, scans and hosts with too many replies, one row per report.
#pragma once

#include "cdiagnosismodel.h"

class CArpAttackModel : public CDiagnosisModel {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CArpAttackModel(QObject* parent = nullptr);

public slots:
    void onArpAttackCatched(int size, DiagnosisItem* item);

protected:
    QVariant displayText(const DiagnosisItem& record, int column) const override;
};
