// An application runtime for tests: records events and runs main-thread tasks
// at once, or refuses them when told to.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/app_handle.h"
#include "shell/command.h"

// The mutex guards `events` alone. The other fields are plain, so a test must not change them
// while another thread uses the runtime.
struct FakeRuntime : shell::AppRuntime {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
    bool refuse_tasks = false;
    int tasks = 0;
    std::vector<shell::MenuModel> menus;

    bool emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex);
        events.emplace_back(event, std::move(payload));
        return true;
    }
    bool run_on_main_thread(std::function<void()> task) override {
        // A refused task is neither run nor counted.
        if (refuse_tasks) return false;
        ++tasks;
        // Runs on the calling thread, outside the mutex, so a task may itself emit events without
        // a deadlock.
        task();
        return true;
    }
    std::string set_menu(const shell::MenuModel& menu) override {
        menus.push_back(menu);
        return {};
    }
};

struct FakeWindow : shell::WindowRef {
    std::vector<bool> menu_visible;
    std::string label() const override { return "main"; }
    void set_menu_visible(bool visible) override { menu_visible.push_back(visible); }
};
