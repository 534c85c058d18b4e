// The Python module "hygrolet": init() opens GPIO access (initDHT's choice of
// capture source), read() takes one measurement, power() drives a sensor's
// supply line. Builds
// for CPython 2.7 and 3.x from this one source.

#include <Python.h>

#include <limits.h>
#include <string.h>

#include "clock/units.h"
#include "hygrolet/dht.h"
#include "sensor/dht_datasheet.h"

namespace {

// Other threads run meanwhile: initDHT waits for measurements in flight to end.
PyObject *hygrolet_init(PyObject *, PyObject *) {
    int opened;
    Py_BEGIN_ALLOW_THREADS
    opened = initDHT();
    Py_END_ALLOW_THREADS
    return Py_BuildValue("i", opened);
}

PyObject *hygrolet_init_error(PyObject *, PyObject *) {
    const char *why = dht_init_error();
    if (!*why) return Py_BuildValue("");
    return Py_BuildValue("s", why);
}

// An int argument, parsed alike by every interpreter: an integer (bool
// included) or an object that says it is one through __index__; never a
// float, nor anything truncated through __int__.
int as_int(PyObject *arg, void *out) {
    PyObject *index = PyNumber_Index(arg);
    if (!index) return 0;
    const long value = PyLong_AsLong(index);
    Py_DECREF(index);
    if (value == -1 && PyErr_Occurred()) return 0;
    if (value < INT_MIN || value > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "signed integer is outside the range of a C int");
        return 0;
    }
    *static_cast<int *>(out) = int(value);
    return 1;
}

PyObject *hygrolet_claimed(PyObject *, PyObject *args) {
    int line;
    if (!PyArg_ParseTuple(args, "O&", as_int, &line)) return NULL;
    return PyBool_FromLong(dht_line_claimed(line));
}

PyObject *hygrolet_source(PyObject *, PyObject *args) {
    int line;
    if (!PyArg_ParseTuple(args, "O&", as_int, &line)) return NULL;
    const char *what = dht_line_source(line);
    if (!*what) return Py_BuildValue("");
    return Py_BuildValue("s", what);
}

// The exception for a status that the next call would meet too
// (dht_status_rejected): the caller's arguments, or the GPIO access; and,
// since power() has no None to give, for a line another process holds.
PyObject *raise_status(int status, int type, int line) {
    switch (status) {
    case DHT_ERR_BAD_TYPE:
        return PyErr_Format(PyExc_ValueError, "sensor type must be %d (DHT11) or %d (DHT22), not %d", DHT11,
                            DHT22, type);
    case DHT_ERR_BAD_PIN:
        return PyErr_Format(PyExc_ValueError, "pin must be a GPIO line number from %d to %d, not %d",
                            DHT_PIN_MIN, dht_source_lines() > 0 ? dht_source_lines() - 1 : DHT_PIN_MAX, line);
    case DHT_ERR_NOT_MAPPED:
        PyErr_SetString(PyExc_RuntimeError,
                        "no GPIO access: call init() first; "
                        "init() returning 0 means no capture source opened in this process "
                        "(init_error() says why)");
        return NULL;
    case DHT_ERR_LINE_REQUEST:
        return PyErr_Format(PyExc_OSError,
                            "the kernel refused GPIO line %d, or edge detection on it "
                            "(hygrolet-diagnose shows the line's state)",
                            line);
    case DHT_ERR_LOCK_FILE:
        return PyErr_Format(PyExc_OSError,
                            "cannot take GPIO line %d's lock: the GPIO device node cannot be opened "
                            "read-write or locked, or, where there is none, the line's lock file (in "
                            "HYGROLET_LOCK_DIR, else /run/lock) is a symbolic link, not a regular file, "
                            "or denied",
                            line);
    case DHT_ERR_NOT_DRIVABLE:
        return PyErr_Format(PyExc_OSError,
                            "GPIO line %d cannot be driven: the kernel's dht11 driver owns it (a device tree "
                            "overlay gave it the line), or this process already keeps %d lines driven",
                            line, dht_most_driven_lines());
    case DHT_ERR_LINE_BUSY:
        return PyErr_Format(PyExc_OSError,
                            "GPIO line %d is busy: another process measures on it, or keeps it driven", line);
    case DHT_ERR_DRIVER_GONE:
        return PyErr_Format(PyExc_OSError,
                            "the kernel's dht11 device for GPIO line %d is gone: was its driver unbound, "
                            "or its overlay removed? (init() looks again)",
                            line);
    default:
        return PyErr_Format(PyExc_SystemError, "hygrolet: %s (status %d)", dht_status_message(status), status);
    }
}

// The status of the calling thread's last read(), as errno keeps the last
// error: read() answers None for every failure, and a caller that reports a
// failing sensor wants to say which failure it was.
thread_local int last_read_status = DHT_OK;

PyObject *hygrolet_last_status(PyObject *, PyObject *) {
    return Py_BuildValue("(i,s)", last_read_status, dht_status_message(last_read_status));
}

PyObject *hygrolet_read(PyObject *, PyObject *args) {
    int type;
    int line;
    if (!PyArg_ParseTuple(args, "O&O&", as_int, &type, as_int, &line)) return NULL;

    // The lines are the measuring source's: a Raspberry Pi 5's header has 28
    // of the registers' 54, another board's chip may have hundreds.
    const int lines = dht_source_lines();
    if (lines > 0 && line >= lines) {
        PyErr_Format(PyExc_ValueError, "this board has GPIO lines %d to %d; pin %d is not one of them",
                     DHT_PIN_MIN, lines - 1, line);
        return NULL;
    }

    float t;
    float h;
    int re;
    // Other threads run during the measurement: it is half a second of
    // sleeping and a few milliseconds of polling that needs no Python object.
    Py_BEGIN_ALLOW_THREADS
    re = readDHT(type, line, &t, &h);
    Py_END_ALLOW_THREADS
    last_read_status = re;
    // A Ctrl-C that arrived meanwhile raises now, the line released.
    if (PyErr_CheckSignals() != 0) return NULL;
    if (re == DHT_OK) return Py_BuildValue("(d,d)", double(t), double(h));
    // The measurement failed, or another held the line too long; the sensor
    // may well answer the next one.
    if (!dht_status_rejected(re)) return Py_BuildValue("");
    return raise_status(re, type, line);
}

// The line stays driven when the call returns. Other threads run while it
// waits for a measurement in flight, or for the line.
PyObject *hygrolet_power(PyObject *, PyObject *args) {
    int line;
    PyObject *on;
    if (!PyArg_ParseTuple(args, "O&O", as_int, &line, &on)) return NULL;
    const int high = PyObject_IsTrue(on);
    if (high < 0) return NULL;
    int re;
    Py_BEGIN_ALLOW_THREADS
    re = powerDHT(line, high);
    Py_END_ALLOW_THREADS
    if (re == DHT_OK) return Py_BuildValue("");
    return raise_status(re, 0, line);
}

// Each doc string starts with the function's signature, ended by "\n--\n\n",
// as CPython 3 takes it for __text_signature__ (inspect.signature) and leaves
// it out of __doc__; Python 2 shows a doc string whole, so there the module
// starts each after its signature (drop_signatures).
#define HYGROLET_SIGNATURE_END "\n--\n\n"
PyMethodDef HygroletMethods[] = {
    {"init", hygrolet_init, METH_VARARGS, "init($module, *args)" HYGROLET_SIGNATURE_END "initialize hygrolet"},
    {"init_error", hygrolet_init_error, METH_NOARGS,
     "init_error($module, /)" HYGROLET_SIGNATURE_END "why the last init() failed, or None"},
    {"read", hygrolet_read, METH_VARARGS,
     "read($module, type, pin, /)" HYGROLET_SIGNATURE_END "temperature and humidity from sensor"},
    {"power", hygrolet_power, METH_VARARGS,
     "power($module, pin, on, /)" HYGROLET_SIGNATURE_END
     "drives a GPIO line that feeds a sensor's supply: high when on is true, low otherwise; it stays so"},
    {"source", hygrolet_source, METH_VARARGS,
     "source($module, pin, /)" HYGROLET_SIGNATURE_END
     "what measures a GPIO line, or None before init() and for a line the board lacks"},
    {"claimed", hygrolet_claimed, METH_VARARGS,
     "claimed($module, pin, /)" HYGROLET_SIGNATURE_END
     "whether the kernel's dht11 driver owns a GPIO line, and decodes its frames itself"},
    {"last_status", hygrolet_last_status, METH_NOARGS,
     "last_status($module, /)" HYGROLET_SIGNATURE_END
     "(status, message) of this thread's last read(): 0 for a reading, a negative status for a failure"},
    {NULL, NULL, 0, NULL},
};

#if PY_MAJOR_VERSION < 3
void drop_signatures() {
    for (PyMethodDef *m = HygroletMethods; m->ml_name; ++m) {
        const char *doc = strstr(m->ml_doc, HYGROLET_SIGNATURE_END);
        if (doc) m->ml_doc = doc + strlen(HYGROLET_SIGNATURE_END);
    }
}
#endif
#undef HYGROLET_SIGNATURE_END

int add_float(PyObject *module, const char *name, double value) {
    PyObject *number = PyFloat_FromDouble(value);
    if (!number) return -1;
    if (PyModule_AddObject(module, name, number) == 0) return 0;
    Py_DECREF(number);
    return -1;
}

// STATUSES: {status: (name, message)} for every status the routine gives.
int add_statuses(PyObject *module) {
    PyObject *statuses = PyDict_New();
    if (!statuses) return -1;
#define HYGROLET_ADD_STATUS(constant, value, name, message)                       \
    {                                                                             \
        PyObject *key = Py_BuildValue("i", value), *entry = Py_BuildValue("(ss)", #name, message); \
        const int added = key && entry ? PyDict_SetItem(statuses, key, entry) : -1; \
        Py_XDECREF(key);                                                          \
        Py_XDECREF(entry);                                                        \
        if (added != 0) {                                                         \
            Py_DECREF(statuses);                                                  \
            return -1;                                                            \
        }                                                                         \
    }
    DHT_STATUSES(HYGROLET_ADD_STATUS)
#undef HYGROLET_ADD_STATUS
    if (PyModule_AddObject(module, "STATUSES", statuses) == 0) return 0;
    Py_DECREF(statuses);
    return -1;
}

// FAILURES: the statuses of a measurement that failed, for which read()
// gives None (dht_status_rejected's rule); read() raises for the others.
int add_failures(PyObject *module) {
    PyObject *codes = PyList_New(0);
    if (!codes) return -1;
#define HYGROLET_ADD_FAILURE(constant, value, name, message)                          \
    if (value != DHT_OK && !dht_status_rejected(value)) {                             \
        PyObject *code = Py_BuildValue("i", value);                                  \
        const int added = code ? PyList_Append(codes, code) : -1;                    \
        Py_XDECREF(code);                                                            \
        if (added != 0) {                                                            \
            Py_DECREF(codes);                                                        \
            return -1;                                                               \
        }                                                                            \
    }
    DHT_STATUSES(HYGROLET_ADD_FAILURE)
#undef HYGROLET_ADD_FAILURE
    PyObject *failures = PyFrozenSet_New(codes);
    Py_DECREF(codes);
    if (!failures) return -1;
    if (PyModule_AddObject(module, "FAILURES", failures) == 0) return 0;
    Py_DECREF(failures);
    return -1;
}

// The facts a Python caller would otherwise restate: the sensor types, the
// lines the registers take and the most any source takes, the longest a
// capture takes, how often each type may be asked and how long a
// sensor wants after power-on (seconds), and the statuses. Returns the
// module, or NULL with an exception set.
PyObject *add_constants(PyObject *module) {
    if (!module) return NULL;
    if (add_statuses(module) != 0 || add_failures(module) != 0 ||
        PyModule_AddIntConstant(module, "STATUS_OK", DHT_OK) != 0 ||
        PyModule_AddIntConstant(module, "DHT11", DHT11) != 0 || PyModule_AddIntConstant(module, "DHT22", DHT22) != 0 ||
        PyModule_AddIntConstant(module, "PIN_MIN", DHT_PIN_MIN) != 0 ||
        PyModule_AddIntConstant(module, "PIN_MAX", DHT_PIN_MAX) != 0 ||
        PyModule_AddIntConstant(module, "LINE_MOST", DHT_LINE_MOST) != 0 ||
        add_float(module, "CAPTURE_TIME", double(DHT_CAPTURE_MOST_US) / (units::kUsPerMs * units::kMsPerS)) != 0 ||
        add_float(module, "DHT11_MIN_INTERVAL", double(dht::kDht11MinIntervalMs) / units::kMsPerS) != 0 ||
        add_float(module, "DHT22_MIN_INTERVAL", double(dht::kDht22MinIntervalMs) / units::kMsPerS) != 0 ||
        add_float(module, "POWER_ON_WAIT", double(dht::kPowerOnWaitMs) / units::kMsPerS) != 0) {
        Py_DECREF(module);
        return NULL;
    }
    return module;
}

}  // namespace

// The one place where the interpreter versions differ: how the module registers.
#if PY_MAJOR_VERSION >= 3
static PyModuleDef hygrolet_module = {
    PyModuleDef_HEAD_INIT, "hygrolet", NULL, -1, HygroletMethods, NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit_hygrolet(void) {
    return add_constants(PyModule_Create(&hygrolet_module));
}
#else
PyMODINIT_FUNC inithygrolet(void) {
    drop_signatures();
    PyObject *module = Py_InitModule4("hygrolet", HygroletMethods, NULL, NULL, PYTHON_API_VERSION);
    // Python 2 owns the module it made: add_constants must not drop it.
    Py_XINCREF(module);
    Py_XDECREF(add_constants(module));
}
#endif
