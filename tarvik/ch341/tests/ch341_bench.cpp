// SPDX-License-Identifier: MIT
#include "ch341/tests/ch341_bench.h"

#include "frontend.h"

namespace tarvik::ch341 {

Bench::Bench() : m_testbed(umockdev_testbed_new())
{
    gchar* root = umockdev_testbed_get_root_dir(m_testbed);
    m_root = root;
    g_free(root);
}

Bench::~Bench()
{
    // The backend lets go of its devices before they vanish.
    tarvik::resetForTests();
    for (UMockdevIoctlBase* handler : m_handlers)
        g_object_unref(handler);
    g_object_unref(m_testbed);
}

EmulatedCh341& Bench::addAdapter(UsbIdentity identity)
{
    auto emulated = std::make_unique<EmulatedCh341>(identity);
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(&EmulatedCh341::onIoctl), emulated.get());
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(m_testbed, node(identity), handler, &error)) {
        qWarning("cannot attach to %s: %s", node(identity).constData(), error->message);
        g_error_free(error);
    }
    m_handlers.push_back(handler);
    addDevice(identity);
    EmulatedCh341& result = *emulated;
    m_adapters.push_back(std::move(emulated));
    return result;
}

void Bench::linkDriver(const UsbIdentity& id, const QByteArray& driver)
{
    umockdev_testbed_set_attribute_link(m_testbed, interfacePath(id), "driver",
                                        "../../../../bus/usb/drivers/" + driver);
}

void Bench::addDevice(const UsbIdentity& id)
{
    const QByteArray bus = QByteArray::number(id.bus).rightJustified(3, '0');
    const QByteArray devnum = QByteArray::number(id.devnum).rightJustified(3, '0');
    const QByteArray hex = [](uint16_t v) { return QByteArray::number(v, 16).rightJustified(4, '0'); }(id.product);
    QByteArray text = "P: " + devicePath(id).mid(4) + "\n"
                      "N: bus/usb/" + bus + "/" + devnum + "\n"
                      "E: SUBSYSTEM=usb\n"
                      "E: DEVTYPE=usb_device\n"
                      "E: DRIVER=usb\n"
                      "E: DEVNAME=/dev/bus/usb/" + bus + "/" + devnum + "\n"
                      "E: BUSNUM=" + bus + "\n"
                      "E: DEVNUM=" + devnum + "\n"
                      "A: busnum=" + QByteArray::number(id.bus) + "\\n\n"
                      "A: devnum=" + QByteArray::number(id.devnum) + "\\n\n"
                      "A: speed=12\\n\n"
                      "A: bConfigurationValue=1\\n\n"
                      "A: idVendor=1a86\\n\n"
                      "A: idProduct=" + hex + "\\n\n"
                      "H: descriptors=" + descriptorsOf(id).toHex() + "\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(m_testbed, text.constData(), &error)) {
        qWarning("cannot add %s: %s", id.place, error->message);
        g_error_free(error);
    }
    const QByteArray interface = "P: " + interfacePath(id).mid(4) + "\n"
                                 "E: SUBSYSTEM=usb\n"
                                 "E: DEVTYPE=usb_interface\n"
                                 "A: bInterfaceClass=ff\\n\n";
    if (!umockdev_testbed_add_from_string(m_testbed, interface.constData(), &error)) {
        qWarning("cannot add %s's interface: %s", id.place, error->message);
        g_error_free(error);
    }
}

} // namespace tarvik::ch341
