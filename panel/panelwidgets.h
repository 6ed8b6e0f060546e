#pragma once
// The main window's widgets under their own names. The window creates and
// places them; the status display and the operator commands use them.

#include <array>

class QLabel;
class QLineEdit;
class QPushButton;

struct PanelWidgets {
    QPushButton *BtnAutoConnect = nullptr, *BtnCloseExit = nullptr, *BtnSetVB = nullptr,
                *BtnBiasToggle = nullptr, *BtnAmpsToggle = nullptr, *BtnDMToggle = nullptr,
                *BtnNewTemp = nullptr;
    QLineEdit *InpNewVB = nullptr, *InpNewTemperature = nullptr;
    QLabel *LblVBiasText = nullptr, *LblVBiasValue = nullptr, *LblVBiasSet = nullptr, *LblBiasText = nullptr,
           *LblBiasState = nullptr, *LblAmpsText = nullptr, *LblAmpsState = nullptr, *LblDMText = nullptr,
           *LblDMState = nullptr, *LblCurrentTempText = nullptr, *LblCurrentTempValue = nullptr,
           *LblCurrentTempExpected = nullptr, *LblSetTempTetxt = nullptr, *LblTempOKText = nullptr,
           *LblTempOKValue = nullptr, *LblVersionText = nullptr, *LblVersionValue = nullptr,
           *LblVersionTEC = nullptr, *LblEmpty1 = nullptr, *LblEmpty2 = nullptr, *LblLowPowerText = nullptr,
           *LblLowPowerValue = nullptr, *LblLowPowerInfo = nullptr, *LblVApText = nullptr,
           *LblVApValue = nullptr, *LblVApExpected = nullptr, *LblVAnText = nullptr, *LblVAnValue = nullptr,
           *LblVAnExpected = nullptr, *LblVBiasExpected = nullptr, *LblCurrentText = nullptr,
           *LblCurrentValue = nullptr, *LblCurrentUnit = nullptr, *ActivityBlinky = nullptr,
           *AutoModeIndicator = nullptr;

    // The five buttons that act on the kit, enabled only while connected.
    std::array<QPushButton *, 5> operatorButtons() const
    {
        return {BtnSetVB, BtnBiasToggle, BtnAmpsToggle, BtnDMToggle, BtnNewTemp};
    }
};
