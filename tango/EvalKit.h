#pragma once
// The Tango device class EvalKit: one kit, served by one KitService. This
// file and EvalKit.cpp are the device's reads, writes and commands; all kit
// logic lives in the service. Attribute reads are answered from the service's
// latest snapshot and never touch the port; writes go to the service, which
// queues them or refuses them with a reason.

#include "kitreadings.h"
#include "kitservice.h"

#include <tango.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>

namespace EvalKit_ns {

class EvalKit : public TANGO_BASE_CLASS {
public:
    EvalKit(Tango::DeviceClass *cl, const char *name);
    ~EvalKit() override;

    void init_device() override;
    void delete_device() override;
    Tango::DevState dev_state() override;
    Tango::ConstDevString dev_status() override;

    // Attributes (KitAttribute in EvalKitClass.cpp forwards here).
    void read_kit_attribute(KitAttr attr, Tango::Attribute &att);
    void write_kit_attribute(KitAttr attr, Tango::WAttribute &att);

    // Commands.
    void on();
    void off();
    void stop();

    // The state machine (EvalKitStateMachine.cpp).
    bool is_attribute_allowed(KitAttr attr, Tango::AttReqType type);
    bool is_On_allowed(const CORBA::Any &any);
    bool is_Off_allowed(const CORBA::Any &any);
    bool is_Stop_allowed(const CORBA::Any &any);

private:
    struct Slot;
    KitServiceConfig readProperties();
    KitSnapshot snapshot() const;
    static void fill(Slot &slot, const Reading &reading);
    void publish(); // on the Qt thread, after each new snapshot
    [[noreturn]] void refuse(const char *what, const QString &why);
    void restoreOvervoltage();

    QString m_configProblem; // why the properties cannot run; then there is no service
    CompensationParams m_compensation; // kept from one service to the next across Init
    std::unique_ptr<KitService> m_service;
    // What the service's queued signal reaches on the Qt thread: this device
    // until it is destroyed, then nothing.
    struct Target {
        std::mutex mutex;
        EvalKit *device;
    };
    std::shared_ptr<Target> m_target;

    // What a read hands to Tango must outlive the read call.
    struct Slot {
        Tango::DevDouble number = 0;
        Tango::DevBoolean flag = false;
        std::string text;
        Tango::DevString textPtr = nullptr;
    };
    std::array<Slot, KIT_ATTR_COUNT> m_slots;
    std::array<Reading, KIT_ATTR_COUNT> m_pushed; // last change event, per attribute
    quint64 m_pushedSequence = ~quint64(0);
    bool m_pushedAny = false;
    Tango::DevState m_pushedState = Tango::UNKNOWN;
    std::string m_pushedStatus;
    std::string m_status;
};

} // namespace EvalKit_ns
