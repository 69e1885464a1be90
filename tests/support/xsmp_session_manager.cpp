// An XSMP session manager just big enough to end a client's session the way a
// desktop does. It prints "SESSION_MANAGER=<address>", then "registered" once a
// client has registered. Told "logout" on standard input, it asks the client to
// save for a shutdown and, once the client has said "saved", tells it to die;
// told "die", it tells it to die at once. It prints "closed" when the client is gone.

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace {

// Shared by every callback through the data pointer given to newClient. It holds the registered
// client's connection and whether the client has gone, which ends the main loop.
struct Manager
{
    SmsConn client = nullptr;
    bool closed = false;
};

// Flushes after each line, so a test reading the pipe sees the line at once rather than when the
// buffer fills.
void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

Manager& managerOf(SmPointer data)
{
    return *static_cast<Manager*>(data);
}

Status registerClient(SmsConn conn, SmPointer data, char* previousId)
{
    // The previous ID is the callback's to free. It is not reused, so a returning client gets a
    // new ID.
    std::free(previousId);
    char* id = SmsGenerateClientID(conn);
    std::string fallback = "1varnik-test-client";
    // Falls back to a fixed ID when generating one fails, so the client is registered all the
    // same.
    const Status replied = SmsRegisterClientReply(conn, id ? id : fallback.data());
    std::free(id);
    managerOf(data).client = conn;
    say("registered");
    return replied;
}

void interactRequest(SmsConn conn, SmPointer, int)
{
    // Every interaction request is granted at once, so a client that shows a dialog during logout
    // is not kept waiting.
    SmsInteract(conn);
}

void interactDone(SmsConn, SmPointer, Bool) {}

void saveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}

void saveYourselfPhase2Request(SmsConn conn, SmPointer)
{
    SmsSaveYourselfPhase2(conn);
}

void saveYourselfDone(SmsConn conn, SmPointer, Bool success)
{
    say(success ? "saved" : "save refused");
    // The client is told to die whether or not its save succeeded.
    SmsDie(conn);
}

void closeConnection(SmsConn conn, SmPointer data, int count, char** reasons)
{
    SmFreeReasons(count, reasons);
    IceConn ice = SmsGetIceConnection(conn);
    SmsCleanUp(conn);
    // Closes the connection straight away without shutdown negotiation.
    IceSetShutdownNegotiation(ice, False);
    IceCloseConnection(ice);
    managerOf(data).client = nullptr;
    managerOf(data).closed = true;
    say("closed");
}

void setProperties(SmsConn, SmPointer, int count, SmProp** properties)
{
    // Properties are accepted and discarded; freeing them falls to the callback.
    for (int i = 0; i < count; ++i)
        SmFreeProperty(properties[i]);
    std::free(properties);
}

void deleteProperties(SmsConn, SmPointer, int count, char** names)
{
    for (int i = 0; i < count; ++i)
        std::free(names[i]);
    std::free(names);
}

void getProperties(SmsConn conn, SmPointer)
{
    SmsReturnProperties(conn, 0, nullptr);
}

// Called for each new connection. It installs every callback with the shared Manager as data, and
// returning 1 accepts the client.
Status newClient(SmsConn, SmPointer data, unsigned long* mask, SmsCallbacks* callbacks, char**)
{
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask |
            SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask |
            SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
    callbacks->register_client = {registerClient, data};
    callbacks->interact_request = {interactRequest, data};
    callbacks->interact_done = {interactDone, data};
    callbacks->save_yourself_request = {saveYourselfRequest, data};
    callbacks->save_yourself_phase2_request = {saveYourselfPhase2Request, data};
    callbacks->save_yourself_done = {saveYourselfDone, data};
    callbacks->close_connection = {closeConnection, data};
    callbacks->set_properties = {setProperties, data};
    callbacks->delete_properties = {deleteProperties, data};
    callbacks->get_properties = {getProperties, data};
    return 1;
}

// Only the test's own programs can reach the local socket.
Bool allowHost(char*)
{
    return True;
}

} // namespace

int main()
{
    Manager manager;
    char error[256] = {};
    // Must come before listening, so that ICE knows the session protocol when clients connect.
    if (!SmsInitialize("varnik-test", "1.0", newClient, &manager, allowHost, sizeof error, error)) {
        std::fprintf(stderr, "SmsInitialize: %s\n", error);
        return 1;
    }
    int listenCount = 0;
    IceListenObj* listeners = nullptr;
    if (!IceListenForConnections(&listenCount, &listeners, sizeof error, error)) {
        std::fprintf(stderr, "IceListenForConnections: %s\n", error);
        return 1;
    }
    for (int i = 0; i < listenCount; ++i)
        IceSetHostBasedAuthProc(listeners[i], allowHost);
    // The listeners' network IDs, joined into one list, form the SESSION_MANAGER value that a
    // client reads.
    char* address = IceComposeNetworkIdList(listenCount, listeners);
    std::printf("SESSION_MANAGER=%s\n", address);
    std::fflush(stdout);
    std::free(address);

    std::vector<IceConn> connections;
    std::string command;
    while (!manager.closed) {
        // The poll set is rebuilt on each pass: standard input at index 0, then one slot per
        // listener, then one per connection; the index arithmetic below relies on this order.
        std::vector<pollfd> watched{{STDIN_FILENO, POLLIN, 0}};
        for (int i = 0; i < listenCount; ++i)
            watched.push_back({IceGetListenConnectionNumber(listeners[i]), POLLIN, 0});
        for (IceConn conn : connections)
            watched.push_back({IceConnectionNumber(conn), POLLIN, 0});
        if (poll(watched.data(), watched.size(), -1) < 0)
            return 1;

        if (watched[0].revents & (POLLIN | POLLHUP)) {
            char byte = 0;
            if (read(STDIN_FILENO, &byte, 1) != 1)
                break;
            // Commands are gathered a byte at a time and acted on at a newline, and only once a
            // client has registered.
            if (byte != '\n') {
                command += byte;
            } else if (manager.client) {
                // logout asks for a save of both kinds before a shutdown, with any interaction
                // style and not fast; saveYourselfDone then sends die.
                if (command == "logout")
                    SmsSaveYourself(manager.client, SmSaveBoth, True, SmInteractStyleAny, False);
                else if (command == "die")
                    SmsDie(manager.client);
                command.clear();
            }
        }
        for (int i = 0; i < listenCount; ++i) {
            // Listener i sits at slot 1 + i, after standard input.
            if (!(watched[1 + static_cast<size_t>(i)].revents & POLLIN))
                continue;
            IceAcceptStatus status = IceAcceptSuccess;
            if (IceConn conn = IceAcceptConnection(listeners[i], &status))
                connections.push_back(conn);
        }
        // Connection i sits at slot first + i.
        const size_t first = 1 + static_cast<size_t>(listenCount);
        std::vector<IceConn> open;
        for (size_t i = 0; i < connections.size(); ++i) {
            IceConn conn = connections[i];
            if (watched[first + i].revents & (POLLIN | POLLHUP)) {
                const IceProcessMessagesStatus processed =
                    IceProcessMessages(conn, nullptr, nullptr);
                // The client went without closing its session: gone all the same.
                if (processed == IceProcessMessagesIOError) {
                    IceSetShutdownNegotiation(conn, False);
                    IceCloseConnection(conn);
                    manager.closed = true;
                    say("closed");
                    continue;
                }
                // A connection that the library reports as closed is dropped from the list.
                if (processed == IceProcessMessagesConnectionClosed)
                    continue;
            }
            open.push_back(conn);
        }
        connections = open;
    }
    // Reached once the client has gone, or when standard input ends.
    IceFreeListenObjs(listenCount, listeners);
    return 0;
}
