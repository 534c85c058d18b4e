// The Python module "hygrolet": init() maps the GPIO registers, read() takes
// one measurement. Builds for CPython 2.7 and 3.x from this one source.

#include <Python.h>

#include "gpio/gpio.h"
#include "hygrolet/dht.h"

namespace {

PyObject *hygrolet_init(PyObject *, PyObject *) {
    return Py_BuildValue("i", bcm2835_init());
}

PyObject *hygrolet_read(PyObject *, PyObject *args) {
    int type;
    int dhtpin;
    if (!PyArg_ParseTuple(args, "ii", &type, &dhtpin)) return NULL;

    // A Raspberry Pi 5's header has fewer lines than the routine accepts.
    const int lines = hygrolet_gpio_lines();
    if (dhtpin >= lines && dhtpin <= DHT_PIN_MAX) {
        PyErr_Format(PyExc_ValueError, "this board has GPIO lines %d to %d; pin %d is not one of them",
                     DHT_PIN_MIN, lines - 1, dhtpin);
        return NULL;
    }

    float t;
    float h;
    const int re = readDHT(type, dhtpin, &t, &h);
    switch (re) {
    case DHT_OK:
        return Py_BuildValue("(d,d)", double(t), double(h));
    case DHT_ERR_BAD_TYPE:
        PyErr_Format(PyExc_ValueError, "sensor type must be %d (DHT11) or %d (DHT22), not %d",
                     DHT11, DHT22, type);
        return NULL;
    case DHT_ERR_BAD_PIN:
        PyErr_Format(PyExc_ValueError, "pin must be a GPIO line number from %d to %d, not %d",
                     DHT_PIN_MIN, DHT_PIN_MAX, dhtpin);
        return NULL;
    case DHT_ERR_NOT_MAPPED:
        PyErr_SetString(PyExc_RuntimeError,
                        "GPIO registers are not mapped: call init() first; "
                        "init() returning 0 means this process has no access to the GPIO block");
        return NULL;
    default:
        // The measurement failed; the sensor may well answer the next one.
        return Py_BuildValue("");
    }
}

PyMethodDef HygroletMethods[] = {
    {"init", hygrolet_init, METH_VARARGS, "initialize hygrolet"},
    {"read", hygrolet_read, METH_VARARGS, "temperature and humidity from sensor"},
    {NULL, NULL, 0, NULL},
};

}  // namespace

// The one place where the interpreter versions differ: how the module registers.
#if PY_MAJOR_VERSION >= 3
static PyModuleDef hygrolet_module = {
    PyModuleDef_HEAD_INIT, "hygrolet", NULL, -1, HygroletMethods, NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit_hygrolet(void) {
    return PyModule_Create(&hygrolet_module);
}
#else
PyMODINIT_FUNC inithygrolet(void) {
    Py_InitModule4("hygrolet", HygroletMethods, NULL, NULL, PYTHON_API_VERSION);
}
#endif
