/* Reading a DHT sensor from C: the same routine the Python module calls.
 *
 * usage: read_native TYPE PIN
 */
#include <stdio.h>
#include <stdlib.h>

#include "hygrolet/dht.h"

/* Takes one reading and prints it; initDHT has to succeed before readDHT is called. The exit code
   is 0 for a reading, 2 for a wrong argument count or a rejected call, and 1 when setup or the
   measurement itself fails. */
int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s TYPE PIN\n", argv[0]);
        return 2;
    }
    const int type = atoi(argv[1]);
    const int pin = atoi(argv[2]);
    if (!initDHT()) {
        fprintf(stderr, "read_native: %s\n", dht_init_error());
        return 1;
    }

    /* Set by readDHT only on DHT_OK, so no other branch may use them. */
    float temperature, humidity;
    const int status = readDHT(type, pin, &temperature, &humidity);
    if (status == DHT_OK) {
        printf("temperature %.1f C, humidity %.1f %%\n", temperature, humidity);
        return 0;
    }
    if (dht_status_rejected(status)) {
        fprintf(stderr, "read_native: %s (status %d): type must be 11 or 22, pin %d to %d\n",
                dht_status_message(status), status, DHT_PIN_MIN, DHT_PIN_MAX);
        return 2;
    }
    fprintf(stderr, "read_native: measurement failed (status %d); try again in 2 s\n", status);
    return 1;
}
