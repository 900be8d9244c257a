// Export macro of qbv_core, the application core library.
#pragma once

#include <QtGlobal>

#ifdef QBV_CORE_BUILD
#define QBV_CORE_API Q_DECL_EXPORT
#else
#define QBV_CORE_API Q_DECL_IMPORT
#endif
