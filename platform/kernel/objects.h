// The kernel objects every application meets: its environment (OPEN a
// service by class, LOG a line), its wait object, and references to objects
// that live inside an application.
#pragma once

#include <memory>

#include "kernel/kobject.h"
#include "basalt/types.h"

namespace vesk::kernel {

class App;

class EnvironmentObject : public KObject {
public:
    explicit EnvironmentObject(App &app) : app_(app) {}
    int32_t invoke(KCall &call) override;
    std::string kind() const override { return "IEnvironment"; }

private:
    App &app_;
};

class WaitObject : public KObject {
public:
    explicit WaitObject(App &app) : app_(app) {}
    int32_t invoke(KCall &call) override;
    std::string kind() const override { return "wait"; }

private:
    App &app_;
};

// An object inside an application, reached by delivering the call to its
// invoke thread. When the reference holds one of the application's counts,
// dropping it sends the application a release.
class AppObjectRef : public KObject {
public:
    AppObjectRef(std::weak_ptr<App *> app, vesk_object obj, bool holds_ref)
        : app_(std::move(app)), obj_(obj), holds_ref_(holds_ref) {}
    ~AppObjectRef() override;
    int32_t invoke(KCall &call) override;
    std::string kind() const override { return "application object"; }

    App *app() const;
    const vesk_object &object() const { return obj_; }
    bool holds_ref() const { return holds_ref_; }
    void set_holds_ref(bool v) { holds_ref_ = v; }

private:
    std::weak_ptr<App *> app_;
    vesk_object obj_;
    bool holds_ref_;
};

}  // namespace vesk::kernel
