/*
 * Sends event ids through one shared broadcaster, made on first use and never deleted.
 */
#include "velk/base/Messenger.h"

namespace velk {

Broadcaster<MessengerEvents>& Messenger::Bus() {
    static Broadcaster<MessengerEvents>* bus = new Broadcaster<MessengerEvents>();
    return *bus;
}

void Messenger::Broadcast(MessengerEvents id) {
    Bus().Broadcast(id);
}

}  // namespace velk
