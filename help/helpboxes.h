/*
 * Declares the calls that open the help and about boxes.
 */
#pragma once
#include <QString>

class QWidget;

void winHelp(QWidget *parent, const QString &boxtitle, int topiccode);
void winAbout(QWidget *parent);
