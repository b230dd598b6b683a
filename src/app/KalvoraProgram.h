#pragma once

#include "ErrorDisplay.h"

#include <functional>
#include <memory>
#include <vector>

class QObject;

// Owns the program's one instance of every form and of the data module: creates them in their
// fixed order, binds each global reference, and frees them last-first, clearing each reference
// with its instance. From its start to its end, what the grids and editors report is shown.
class KalvoraProgram
{
public:
    KalvoraProgram();
    ~KalvoraProgram();
    KalvoraProgram(const KalvoraProgram &) = delete;
    KalvoraProgram &operator=(const KalvoraProgram &) = delete;

    void createAll();

    // Start-up around the message loop: an error while creating ends with exit code 1 after the
    // error display has shown it; a normal close of the main window returns 0.
    static int run(const std::function<void()> &create);

private:
    struct Instance
    {
        std::unique_ptr<QObject> object;
        std::function<void()> clearReference;
    };

    template <class T, class... Args>
    void create(T *&reference, Args &&...args)
    {
        T *object = new T(std::forward<Args>(args)...);
        m_instances.push_back(Instance{std::unique_ptr<QObject>(object), [&reference] { reference = nullptr; }});
        reference = object;
    }

    // Made first and gone last: a form's error, from its creation to its end, is shown.
    ErrorDisplay m_errorDisplay;
    std::vector<Instance> m_instances;
};
