#pragma once
// The Tango device class EvalKit: one kit, served by one KitService. This
// file and EvalKit.cpp are the device's reads, writes and commands; all kit
// logic lives in the service. Attribute reads are answered from the service's
// latest snapshot and never touch the port; writes go to the service, which
// queues them or refuses them with a reason. A request reads one snapshot,
// taken once in read_attr_hardware, so the attributes a client reads together
// are one reading. A thread of the device's own pushes the events of each new
// snapshot; it takes the device's lock (Tango's monitor) for each attribute's
// write value and push and for the state, as Tango's own push_*_event does,
// and holds no lock of ours meanwhile. Nothing that holds the monitor waits
// for that thread (Init only wakes it; the destructor, which joins it, runs
// without the monitor), so it never blocks Init, nor one device another.

#include "kitattributes.h"
#include "kitreadings.h"
#include "service/kitservice.h"

#include <tango.h>

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace EvalKit_ns {

class EvalKit : public TANGO_BASE_CLASS {
public:
    EvalKit(Tango::DeviceClass *cl, const char *name);
    ~EvalKit() override;

    void init_device() override;
    void delete_device() override;
    Tango::DevState dev_state() override;
    Tango::ConstDevString dev_status() override;
    // Once per read request, before its attributes are read: the snapshot they are read from.
    void read_attr_hardware(std::vector<long> &attributes) override;

    // Attributes (KitAttribute in EvalKitClass.cpp forwards here).
    void read_kit_attribute(KitAttr attr, Tango::Attribute &att);
    void write_kit_attribute(KitAttr attr, Tango::WAttribute &att);

    // Commands.
    void on();
    void off();
    void stop();
    // The calibration file's JSON text: its model becomes the compensation's.
    void load_calibration(Tango::DevString json);

    // The state machine (EvalKitStateMachine.cpp).
    bool is_attribute_allowed(KitAttr attr, Tango::AttReqType type);
    bool is_On_allowed(const CORBA::Any &any);
    bool is_Off_allowed(const CORBA::Any &any);
    bool is_Stop_allowed(const CORBA::Any &any);
    bool is_LoadCalibration_allowed(const CORBA::Any &any);

private:
    struct Slot;
    KitServiceConfig readProperties();
    QString replaceService(KitServiceConfig config, const std::shared_ptr<KitService> &running);
    void startService(KitServiceConfig config);
    std::shared_ptr<KitService> service() const;
    std::shared_ptr<const KitSnapshot> snapshot() const;
    QString statusText(const KitSnapshot &s, std::chrono::steady_clock::time_point now) const;
    static void fill(Slot &slot, const Reading &reading);
    static void showWriteValue(Tango::WAttribute &att, const Reading &reading);
    [[noreturn]] void refuse(const char *what, const QString &why);
    void restoreOvervoltage();
    void memorizeModel(const CompensationParams &params);

    // The publishing thread: woken by each new snapshot, it pushes what changed.
    void snapshotArrived(bool pushAll = false); // pushAll: every value again, as after Init
    void publishLoop();
    void publish(bool all);
    void forgetPushed();
    void publishAttributes(const KitSnapshot &s);
    struct Pushes {
        bool change = false;
        bool archive = false;
    };
    void pushAttribute(const AttributeRow &row, const Reading &reading, timeval at, Pushes pushes);
    void publishState(const KitSnapshot &s);
    void stopPublishing();

    QString m_configProblem; // why the properties cannot run; then there is no service
    KitServiceConfig m_config; // what the service runs with
    CompensationParams m_compensation; // for a new service, when Init finds the properties changed
    QString m_initNote; // what the last Init did that a client should read in Status; under m_serviceMutex
    // Off was asked and neither On nor a bias set point since: carried over to
    // a new service when Init finds the properties changed.
    bool m_offAsked = false;
    mutable std::mutex m_serviceMutex; // guards m_service for the publishing thread
    std::shared_ptr<KitService> m_service;

    std::thread m_publisher;
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    bool m_snapshotWaiting = false;
    bool m_pushAll = false;
    bool m_stopPublishing = false;

    // What a read hands to Tango must outlive the read call.
    struct Slot {
        Tango::DevDouble number = 0;
        Tango::DevBoolean flag = false;
        std::string text;
        Tango::DevString textPtr = nullptr;
    };
    std::array<Slot, KIT_ATTR_COUNT> m_slots;
    // The snapshot of the read request under way (under Tango's monitor).
    std::shared_ptr<const KitSnapshot> m_requestSnapshot;
    std::array<Reading, KIT_ATTR_COUNT> m_pushed; // last change event, per attribute
    quint64 m_pushedSequence = ~quint64(0);
    bool m_pushedAny = false;
    Tango::DevState m_pushedState = Tango::UNKNOWN;
    std::string m_pushedStatus;
    std::string m_status;
};

} // namespace EvalKit_ns
