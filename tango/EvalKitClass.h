#pragma once
// The EvalKit class: its attributes (with unit, display format, description
// and range, so every generic client shows them), its commands, its device
// properties (with description and default, for the admin device's wizard)
// and the making of its devices.

#include "EvalKit.h"

#include <tango.h>

namespace EvalKit_ns {

class EvalKitClass : public Tango::DeviceClass {
public:
    static EvalKitClass *init(const char *name);
    static EvalKitClass *instance();

protected:
    explicit EvalKitClass(std::string &name);
    void command_factory() override;
    void attribute_factory(std::vector<Tango::Attr *> &attributes) override;
    void device_factory(const Tango::DevVarStringArray *devices) override;

private:
    // Declares the device properties, so the admin device's
    // QueryWizardDevProperty (and Jive's wizard) describe them.
    void declareDeviceProperties();

    static EvalKitClass *_instance;
};

} // namespace EvalKit_ns
