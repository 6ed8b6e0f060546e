/*
 * Qt::endl flushes, so the line is out before returning.
 */
#include "handlerreport.h"

#include <QTextStream>

void reportHandlerFailure(const char *handler, const QString &why)
{
    QTextStream(stderr) << "evalkit-panel: " << handler << ": " << why << Qt::endl;
}
