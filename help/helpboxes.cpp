/*
 * Shows one help topic, or the about text, in an information box.
 */
#include "helpboxes.h"

#include "helptopics.h"
#include "panel/infobox.h"

void winHelp(QWidget *parent, const QString &boxtitle, int topiccode)
{
    // topiccode must be 0 to 9, as at() requires a valid index.
    showInfoBox(parent, boxtitle, helptext().at(topiccode));
}

void winAbout(QWidget *parent)
{
    showInfoBox(parent, ABOUT_TITLE, aboutText());
}
