// Export macro of qbv_widget, the widget library.
#pragma once

#include <QtGlobal>

#ifdef QBV_WIDGET_BUILD
#define QBV_WIDGET_API Q_DECL_EXPORT
#else
#define QBV_WIDGET_API Q_DECL_IMPORT
#endif
