#pragma once
// The five operator buttons: each press becomes one command appended to the
// queue. The handlers read the entries and the switch states last shown and
// append; they never write a widget, touch the port or wait for the link
// worker.

#include "link/kitcommand.h"
#include "panelwidgets.h"
#include "switchstates.h"

#include <QByteArray>
#include <functional>

struct Range;

class OperatorCommands {
public:
    using Append = std::function<void(const QByteArray &)>;

    OperatorCommands(PanelWidgets &widgets, Append append, const SwitchStates &shown)
        : m_widgets(widgets), m_append(std::move(append)), m_shown(shown)
    {
    }

    void funSetVB();
    void funSetTemp();
    void funToggleBias();
    void funToggleAmpSupply();
    void funToggleDarkMode();

private:
    // Reads the entry at the moment of the press; a refused text appends nothing.
    void setPoint(const char *handler, QLineEdit *entry, KitCommand (*command)(double), const Range &range);

    PanelWidgets &m_widgets;
    Append m_append;
    const SwitchStates &m_shown;
};
