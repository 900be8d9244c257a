// IP address conflicts: the address, the hardware address that revealed the
// conflict and the one known before.
#pragma once

#include "cdiagnosismodel.h"

class CIPConfilictModel : public CDiagnosisModel {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CIPConfilictModel(QObject* parent = nullptr);

public slots:
    void onIPConflictCatched(int size, DiagnosisItem* item);

protected:
    QVariant displayText(const DiagnosisItem& record, int column) const override;
};
