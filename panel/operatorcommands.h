#pragma once
// The five operator buttons: each press becomes one command appended to the
// queue. The handlers read widgets and append; they never write a widget,
// touch the port or wait for the link worker.

#include "panelwidgets.h"

#include <QByteArray>
#include <functional>

class OperatorCommands {
public:
    using Append = std::function<void(const QByteArray &)>;

    static constexpr double VBIAS_MIN = 0.0, VBIAS_MAX = 50.0;
    static constexpr double TEMP_MIN = -273.15, TEMP_MAX = 30.0;

    OperatorCommands(PanelWidgets &widgets, Append append) : m_widgets(widgets), m_append(std::move(append)) {}

    void funSetVB();
    void funSetTemp();
    void funToggleBias();
    void funToggleAmpSupply();
    void funToggleDarkMode();

private:
    // Reads the entry at the moment of the press; a refused text appends nothing.
    void setPoint(const char *handler, QLineEdit *entry, const char *command, double minValue, double maxValue);

    PanelWidgets &m_widgets;
    Append m_append;
};
