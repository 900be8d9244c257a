/*
 * Builds translatable messages in the QbvCaptureFailure context; lackOfMemory puts the system's
 * own words into the %1 slot.
 */
#include "qbvcapturefailure.h"

#include <QCoreApplication>

QString QbvCaptureFailure::rightsNeeded()
{
    return QCoreApplication::translate("QbvCaptureFailure", "捕获需要 root 权限，或者 CAP_NET_RAW 和 CAP_NET_ADMIN 能力。");
}

QString QbvCaptureFailure::lackOfMemory(const QString& systemWords)
{
    return QCoreApplication::translate("QbvCaptureFailure", "内存不足（%1）").arg(systemWords);
}
