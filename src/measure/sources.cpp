#include "src/measure/sources.h"

#include "src/capture/chardev/chardev.h"
#include "src/capture/kernel_driver/kernel_driver.h"
#include "src/capture/registers/registers.h"

namespace dht {

SourceTable sources() {
    // The registers are the finer measure, the character device works where
    // they cannot be mapped, and the kernel's dht11 driver, where neither
    // opens, still reads the lines it owns.
    static const CaptureSource *const table[] = {
        &register_source(),
        &chardev_source(),
        &kernel_driver_source(),
    };
    return SourceTable{table, sizeof table / sizeof table[0]};
}

}  // namespace dht
