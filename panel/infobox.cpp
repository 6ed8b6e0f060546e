/*
 * Blocks in a nested event loop, so timers and queued calls still run.
 */
#include "infobox.h"

#include <QMessageBox>

void showInfoBox(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
