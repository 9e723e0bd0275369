// User mode: devices by name, buffered device control, named events, handles.
#include "nt/user.h"

#include "kernel_impl.h"

#include <cstdlib>
#include <cstring>

namespace nt {
namespace {

// Per-thread, like the Win32 last-error value, so concurrent callers do not see each other's
// errors.
thread_local DWORD tLastError = 0;

// Maps the statuses these calls produce to Win32 codes; any other status becomes
// ERROR_GEN_FAILURE.
DWORD ErrorFromStatus(NTSTATUS s) {
    switch (s) {
    case STATUS_SUCCESS:
        return ERROR_SUCCESS;
    case STATUS_INVALID_PARAMETER:
        return ERROR_INVALID_PARAMETER;
    case STATUS_INVALID_HANDLE:
        return ERROR_INVALID_HANDLE;
    case STATUS_ACCESS_DENIED:
        return ERROR_ACCESS_DENIED;
    case STATUS_OBJECT_NAME_NOT_FOUND:
        return ERROR_FILE_NOT_FOUND;
    case STATUS_INSUFFICIENT_RESOURCES:
    case STATUS_NO_MEMORY:
        return ERROR_NOT_ENOUGH_MEMORY;
    case STATUS_BUFFER_TOO_SMALL:
        return ERROR_INSUFFICIENT_BUFFER;
    case STATUS_BUFFER_OVERFLOW:
        return ERROR_MORE_DATA;
    case STATUS_INVALID_DEVICE_REQUEST:
        return ERROR_INVALID_FUNCTION;
    case STATUS_NOT_SUPPORTED:
    case STATUS_NOT_IMPLEMENTED:
        return ERROR_NOT_SUPPORTED;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// Sends one request to a device's driver and returns the completed status.
NTSTATUS Call(PDEVICE_OBJECT dev, FileRecord* file, UCHAR major, IRP& irp,
              IO_STACK_LOCATION& stack) {
    // Fills in a single stack location and sets the IRP's status to STATUS_PENDING. The request is
    // then dispatched synchronously on the calling thread.
    Kernel::Impl& k = K();
    stack.MajorFunction = major;
    stack.DeviceObject = dev;
    stack.FileObject = &file->file;
    irp.Type = 6;
    irp.Size = sizeof(IRP);
    irp.RequestorMode = UserMode;
    irp.Tail.Overlay.CurrentStackLocation = &stack;
    irp.IoStatus.Status = STATUS_PENDING;
    irp.IoStatus.Information = 0;
    PDRIVER_DISPATCH dispatch = dev->DriverObject->MajorFunction[major];
    // A missing dispatch routine fails without logging an error. CloseHandle relies on this by
    // checking the cleanup routine itself.
    if (!dispatch) return STATUS_INVALID_DEVICE_REQUEST;
    NTSTATUS r = dispatch(dev, &irp);
    // A request counts as completed only if the dispatch did not return STATUS_PENDING and
    // irp.PendingReturned is set afterwards. Anything else is reported and turned into
    // STATUS_UNSUCCESSFUL.
    if (r == STATUS_PENDING || !irp.PendingReturned) {
        k.Error("the driver returned from a request without completing it");
        return STATUS_UNSUCCESSFUL;
    }
    if (r != irp.IoStatus.Status)
        k.Error("the driver returned " + Hex(uint32_t(r)) + " but completed the request with " +
                Hex(uint32_t(irp.IoStatus.Status)));
    // The status stored in the IRP wins over the return value when the two differ; the mismatch is
    // only logged.
    return irp.IoStatus.Status;
}

// Takes an extra reference, so the file record survives a concurrent CloseHandle while a request
// is in flight. Every success must be paired with Unref.
FileRecord* LookupFile(HANDLE h, const char* what) {
    Kernel::Impl* k = KOrNull();
    if (!k) return nullptr;
    std::lock_guard lock(k->objMutex);
    Object* obj = k->Lookup(h, true);
    if (!obj || obj->type != ObjType::File) {
        k->Error(std::string(what) + " on handle " + Hex(reinterpret_cast<uintptr_t>(h)) +
                 ", which is not an open device");
        return nullptr;
    }
    ++obj->refs;
    return static_cast<FileRecord*>(obj);
}

void Unref(Object* obj) {
    Kernel::Impl& k = K();
    std::lock_guard lock(k.objMutex);
    k.Release(obj);
}

// Strips a trailing ".sys" in any case, so "foo.SYS" becomes "foo". A name of exactly ".sys" is
// kept, because the size must exceed 4.
std::string ServiceOf(const std::string& linkName) {
    std::string s = linkName;
    if (s.size() > 4 && Upper(s.substr(s.size() - 4)) == ".SYS") s.resize(s.size() - 4);
    return s;
}

} // namespace

DWORD GetLastError() {
    return tLastError;
}
void SetLastError(DWORD e) {
    tLastError = e;
}

HANDLE CreateFileA(LPCSTR fileName, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string name(fileName);
    const std::string prefix = "\\\\.\\";
    if (name.compare(0, prefix.size(), prefix) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string linkName = name.substr(prefix.size());
    // With no kernel running, a default one is booted for the service named by the link before the
    // lookup is made.
    if (!KOrNull()) BootDefaultKernel(ServiceOf(linkName));
    Kernel::Impl* k = KOrNull();
    if (!k) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    PDEVICE_OBJECT dev = nullptr;
    auto* file = new FileRecord;
    {
        std::lock_guard lock(k->objMutex);
        // Links are stored upper-cased under \DosDevices\, so the lookup is case-insensitive. The
        // link names a device, which is then looked up upper-cased as well.
        auto link = k->links.find(Upper("\\DosDevices\\" + linkName));
        if (link != k->links.end()) {
            auto d = k->devices.find(Upper(link->second));
            if (d != k->devices.end()) dev = d->second;
        }
        if (!dev) {
            delete file;
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        // An exclusive device that is already open is refused. The count is raised while objMutex
        // is still held, so two concurrent opens cannot both pass this check.
        if ((dev->Flags & DO_EXCLUSIVE) && k->openCount[dev] > 0) {
            delete file;
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        ++k->openCount[dev];
        file->device = dev;
        file->file.Type = 5;
        file->file.Size = sizeof(FILE_OBJECT);
        file->file.DeviceObject = dev;
    }
    // objMutex is not held across the dispatch, because driver code may call kernel functions that
    // take it, and std::mutex is not recursive.
    IRP irp{};
    IO_STACK_LOCATION stack{};
    NTSTATUS s = Call(dev, file, IRP_MJ_CREATE, irp, stack);
    std::lock_guard lock(k->objMutex);
    if (!NT_SUCCESS(s)) {
        // A failed create undoes the open count and discards the record, so no handle exists for
        // it.
        --k->openCount[dev];
        delete file;
        SetLastError(ErrorFromStatus(s));
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return k->NewHandle(file, true);
}

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inLen, LPVOID out, DWORD outLen,
                     LPDWORD returned, LPOVERLAPPED) {
    if (returned) *returned = 0;
    FileRecord* file = LookupFile(device, "DeviceIoControl");
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    Kernel::Impl& k = K();
    if ((inLen && !in) || (outLen && !out)) {
        Unref(file);
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Buffered: one system buffer of the larger size, the input copied in.
    size_t size = std::max<size_t>(std::max(inLen, outLen), 1);
    auto* buffer = static_cast<uint8_t*>(std::malloc(size));
    std::memset(buffer, 0, size);
    if (inLen) std::memcpy(buffer, in, inLen);
    IRP irp{};
    IO_STACK_LOCATION stack{};
    // The driver sees no system buffer when both lengths are zero.
    irp.AssociatedIrp.SystemBuffer = (inLen || outLen) ? buffer : nullptr;
    irp.UserBuffer = out;
    stack.Parameters.DeviceIoControl.IoControlCode = code;
    stack.Parameters.DeviceIoControl.InputBufferLength = inLen;
    stack.Parameters.DeviceIoControl.OutputBufferLength = outLen;
    NTSTATUS s = Call(file->device, file, IRP_MJ_DEVICE_CONTROL, irp, stack);
    ULONG_PTR info = irp.IoStatus.Information;
    // A byte count larger than the output buffer is reported and clamped, so the copy back never
    // overruns `out`.
    if (info > outLen) {
        k.Error("the driver returned " + std::to_string(info) + " bytes for an output buffer of " +
                std::to_string(outLen));
        info = outLen;
    }
    // Output is copied back only on success; a failure still reports the clamped count through
    // `returned`.
    if (NT_SUCCESS(s) && info) std::memcpy(out, buffer, info);
    std::free(buffer);
    Unref(file);
    if (returned) *returned = DWORD(info);
    if (!NT_SUCCESS(s)) {
        SetLastError(ErrorFromStatus(s));
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    return 1;
}

// The handle is removed from both maps under the lock first, so no other call can find it while
// cleanup and close are dispatched outside the lock.
BOOL CloseHandle(HANDLE handle) {
    Kernel::Impl* k = KOrNull();
    if (!k) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    Object* obj;
    {
        std::lock_guard lock(k->objMutex);
        obj = k->Lookup(handle, true);
        if (!obj) {
            k->Error("CloseHandle of " + Hex(reinterpret_cast<uintptr_t>(handle)) +
                     ", which is not an open handle");
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        k->handles.erase(reinterpret_cast<uintptr_t>(handle));
        k->userHandles.erase(reinterpret_cast<uintptr_t>(handle));
    }
    if (obj->type == ObjType::File) {
        auto* file = static_cast<FileRecord*>(obj);
        IRP irp{};
        IO_STACK_LOCATION stack{};
        // IRP_MJ_CLEANUP is sent only if the driver has a handler, then IRP_MJ_CLOSE, each with
        // its own fresh IRP and stack location.
        if (file->device->DriverObject->MajorFunction[IRP_MJ_CLEANUP])
            Call(file->device, file, IRP_MJ_CLEANUP, irp, stack);
        IRP irp2{};
        IO_STACK_LOCATION stack2{};
        Call(file->device, file, IRP_MJ_CLOSE, irp2, stack2);
        std::lock_guard lock(k->objMutex);
        --k->openCount[file->device];
    }
    std::lock_guard lock(k->objMutex);
    // This drops the reference the handle held; a LookupFile still in flight keeps the record
    // alive until its Unref.
    k->Release(obj);
    SetLastError(ERROR_SUCCESS);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Events

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    Kernel::Impl* k = KOrNull();
    if (!k) {
        SetLastError(ERROR_GEN_FAILURE);
        return nullptr;
    }
    std::lock_guard lock(k->objMutex);
    // Names live under \BaseNamedObjects\. An empty or null name makes an unnamed event, which is
    // never entered in k.named.
    std::string full = name && *name ? "\\BaseNamedObjects\\" + std::string(name) : "";
    if (!full.empty()) {
        auto it = k->named.find(full);
        if (it != k->named.end()) {
            // A name held by a non-event object fails, and no new handle or event is made.
            if (it->second->type != ObjType::Event) {
                SetLastError(ERROR_INVALID_HANDLE);
                return nullptr;
            }
            // Opening an existing named event adds a reference and a new handle, and reports
            // ERROR_ALREADY_EXISTS with a valid handle, as Win32 does.
            ++it->second->refs;
            SetLastError(ERROR_ALREADY_EXISTS);
            return k->NewHandle(it->second, true);
        }
    }
    auto* ev = new EventObject;
    ev->name = full;
    // A manual-reset event is a NotificationEvent, which stays signalled; otherwise it is a
    // SynchronizationEvent, which a satisfied wait clears.
    ev->ev.Header.Type = UCHAR(manualReset ? NotificationEvent : SynchronizationEvent);
    ev->ev.Header.SignalState = initialState ? 1 : 0;
    if (!full.empty()) k->named[full] = ev;
    k->bodies[ev->Body()] = ev;
    SetLastError(ERROR_SUCCESS);
    return k->NewHandle(ev, true);
}

// Only finds events created with a non-empty name; each successful open adds a reference for its
// new handle.
HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) {
    Kernel::Impl* k = KOrNull();
    if (!k || !name) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard lock(k->objMutex);
    auto it = k->named.find("\\BaseNamedObjects\\" + std::string(name));
    if (it == k->named.end() || it->second->type != ObjType::Event) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    ++it->second->refs;
    SetLastError(ERROR_SUCCESS);
    return k->NewHandle(it->second, true);
}

// Returns the event body without adding a reference, so it is valid only while the handle stays
// open.
static KEVENT* UserEvent(HANDLE h, const char* what) {
    Kernel::Impl* k = KOrNull();
    if (!k) return nullptr;
    std::lock_guard lock(k->objMutex);
    Object* obj = k->Lookup(h, true);
    if (!obj || obj->type != ObjType::Event) {
        k->Error(std::string(what) + " on handle " + Hex(reinterpret_cast<uintptr_t>(h)) +
                 ", which is not an open event");
        return nullptr;
    }
    return &static_cast<EventObject*>(obj)->ev;
}

BOOL SetEvent(HANDLE h) {
    KEVENT* e = UserEvent(h, "SetEvent");
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    KeSetEvent(e, 0, FALSE);
    return 1;
}

BOOL ResetEvent(HANDLE h) {
    KEVENT* e = UserEvent(h, "ResetEvent");
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    KeClearEvent(e);
    return 1;
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
    Kernel::Impl* k = KOrNull();
    DISPATCHER_HEADER* header = nullptr;
    Object* obj = nullptr;
    if (k) {
        std::lock_guard lock(k->objMutex);
        obj = k->Lookup(h, true);
        if (obj && (obj->type == ObjType::Event || obj->type == ObjType::Thread)) {
            // The reference taken here is dropped by Unref after the wait, so CloseHandle during
            // the wait cannot free the header.
            ++obj->refs; // kept alive while waiting
            header = static_cast<DISPATCHER_HEADER*>(obj->Body());
        }
    }
    if (!header) {
        if (k)
            k->Error("WaitForSingleObject on handle " + Hex(reinterpret_cast<uintptr_t>(h)) +
                     ", which is not an open event");
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // The timeout is converted to an absolute microsecond deadline: 250 ms becomes NowUs()+250000,
    // and INFINITE becomes -1 (no deadline).
    int64_t deadline = ms == INFINITE ? -1 : rt::NowUs() + int64_t(ms) * 1000;
    bool ok = WaitUntil(
        [header] {
            // This runs under the dispatcher mutex. Only a header of type SynchronizationEvent is
            // consumed, so exactly one waiter wakes; other signalled headers stay signalled for
            // every waiter.
            if (header->SignalState <= 0) return false;
            if (header->Type == SynchronizationEvent) header->SignalState = 0;
            return true;
        },
        deadline);
    Unref(obj);
    return ok ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

} // namespace nt
