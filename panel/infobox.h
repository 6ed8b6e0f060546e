#pragma once
#include <QString>

class QWidget;

// A modal information box with an OK button, showing plain text only (never
// rich text), wrapping long lines. Returns when the operator has closed it.
void showInfoBox(QWidget *parent, const QString &title, const QString &text);
