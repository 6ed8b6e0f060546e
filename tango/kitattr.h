#pragma once
// Every attribute of the EvalKit device by the name clients see, in the
// order of its rows (kitattributes.cpp), which give each its kind and
// properties; its value is readingOf's (kitreadings.cpp). The enum KitAttr
// and the rows' names come from this one list, so a new attribute is its
// name here, its row and its reading (readingOf's switch has no default:
// -Wswitch names an attribute without one).

#define EVALKIT_ATTRIBUTES(X)                                                                                       \
    X(VBias) X(VBiasSetpoint) X(VAmpPlus) X(VAmpPlusSetpoint) X(VAmpMinus) X(VAmpMinusSetpoint)                    \
    X(Temperature) X(TemperatureSetpoint) X(TecCurrent)                                                             \
    X(BiasOn) X(AmpsOn) X(DarkMode) X(TempOK) X(LowPower) X(AutoMode)                                               \
    X(RampRate) X(PowerFirmware) X(TecFirmware) X(KitSerialNumber)                                                  \
    /* Temperature compensation: the overvoltage it holds, on/off, Vbd(T) now and the model's parameters. */       \
    X(Overvoltage) X(Compensation) X(BreakdownVoltage)                                                              \
    X(BreakdownVoltageRef) X(ReferenceTemperature) X(TempCoefficient) X(TempCoefficient2) X(MaxBias)               \
    X(MaxExtrapolation)                                                                                             \
    /* The TempOK interlock's delay. */                                                                             \
    X(TempLossOffDelay)                                                                                             \
    /* The SiPM profile whose model compensation holds (LoadCalibration). */                                        \
    X(Calibration)

enum class KitAttr {
#define EVALKIT_ATTRIBUTE_ENUMERATOR(name) name,
    EVALKIT_ATTRIBUTES(EVALKIT_ATTRIBUTE_ENUMERATOR)
#undef EVALKIT_ATTRIBUTE_ENUMERATOR
};

#define EVALKIT_ATTRIBUTE_COUNTED(name) +1
inline constexpr int KIT_ATTR_COUNT = 0 EVALKIT_ATTRIBUTES(EVALKIT_ATTRIBUTE_COUNTED);
#undef EVALKIT_ATTRIBUTE_COUNTED

// Each attribute's name as clients see it: the list's word.
inline constexpr const char *KIT_ATTR_NAMES[KIT_ATTR_COUNT] = {
#define EVALKIT_ATTRIBUTE_NAME(name) #name,
    EVALKIT_ATTRIBUTES(EVALKIT_ATTRIBUTE_NAME)
#undef EVALKIT_ATTRIBUTE_NAME
};
