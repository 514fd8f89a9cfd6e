#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the udev rule that comes with the package: `udevadm verify` where
# udev has it (systemd 253 and later), and in any case `udevadm test` on
# synthetic devices that umockdev fakes, with the rule in place of the
# machine's own in /etc/udev/rules.d: the CH341A in I2C mode, the FT232H,
# FT2232H and FT4232H and the i2c-dev nodes of the buses of USB-to-I2C
# bridges (a CP2112, an i2c-tiny-usb) get the uaccess tag, and an I2C adapter
# on USB loads i2c-dev; the CH341A in serial mode, the FT232R and the
# mainboard's SMBus get neither, and a TV tuner's bus (em28xx), whose own
# EEPROM answers at 0x50, gets no uaccess.
#   check_udev_rule.sh RULE_FILE
# Exits 77 (skipped) when it cannot run here, and says why.
set -euo pipefail
rule=$(realpath "$1")
skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

command -v udevadm >/dev/null || skip "udevadm is missing (Debian: udev)"
if udevadm verify --help >/dev/null 2>&1; then
    udevadm verify --resolve-names=never "$rule" || fail "udevadm verify refuses $rule"
    echo "udevadm verify: ok"
fi
command -v umockdev-run >/dev/null || skip "umockdev-run is missing (Debian: umockdev)"
[ "$(id -u)" -eq 0 ] || skip "needs root, to run udevadm test in a mount namespace of its own"
[ -d /etc/udev/rules.d ] || skip "there is no /etc/udev/rules.d to put the rule in place of"
unshare -m true 2>/dev/null || skip "cannot make a mount namespace here (unshare -m)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/rules"
cp "$rule" "$scratch/rules/"

usb=/devices/pci0000:00/0000:00:14.0/usb1
usb_device() { # port, vendor ID, product ID
    printf 'P: %s\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=%s\\n\nA: idProduct=%s\\n\n\n' "$usb/$1" "$2" "$3"
}
{
    usb_device 1-3 1a86 5512
    usb_device 1-2 1a86 5523
    usb_device 1-5 0403 6014
    usb_device 1-7 0403 6010
    usb_device 1-8 0403 6011
    usb_device 1-6 0403 6001
    usb_device 1-4 10c4 ea90
    usb_device 1-9 1c40 0534
    usb_device 1-10 eb1a 2861
    cat <<DEVICES
P: $usb/1-4/1-4:1.0
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface
L: driver=../../../../../../bus/usb/drivers/usbhid

P: $usb/1-4/1-4:1.0/0003:10C4:EA90.0001
E: SUBSYSTEM=hid
L: driver=../../../../../../../bus/hid/drivers/cp2112

P: $usb/1-4/1-4:1.0/0003:10C4:EA90.0001/i2c-7
E: SUBSYSTEM=i2c
E: DEVTYPE=i2c_adapter

P: $usb/1-4/1-4:1.0/0003:10C4:EA90.0001/i2c-7/i2c-dev/i2c-7
E: SUBSYSTEM=i2c-dev

P: $usb/1-9/1-9:1.0
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface
L: driver=../../../../../../bus/usb/drivers/i2c-tiny-usb

P: $usb/1-9/1-9:1.0/i2c-8
E: SUBSYSTEM=i2c
E: DEVTYPE=i2c_adapter

P: $usb/1-9/1-9:1.0/i2c-8/i2c-dev/i2c-8
E: SUBSYSTEM=i2c-dev

P: $usb/1-10/1-10:1.0
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface
L: driver=../../../../../../bus/usb/drivers/em28xx

P: $usb/1-10/1-10:1.0/i2c-9
E: SUBSYSTEM=i2c
E: DEVTYPE=i2c_adapter

P: $usb/1-10/1-10:1.0/i2c-9/i2c-dev/i2c-9
E: SUBSYSTEM=i2c-dev

P: /devices/pci0000:00/0000:00:1f.4
E: SUBSYSTEM=pci

P: /devices/pci0000:00/0000:00:1f.4/i2c-0
E: SUBSYSTEM=i2c
E: DEVTYPE=i2c_adapter

P: /devices/pci0000:00/0000:00:1f.4/i2c-0/i2c-dev/i2c-0
E: SUBSYSTEM=i2c-dev
DEVICES
} >"$scratch/devices"

# The devices have no device numbers, so that udevadm test makes no nodes
# or links; its database goes to a /run of the namespace's own.
# Runs udevadm test on the device; its output in $scratch/out.
test_device() {
    unshare -m sh -c 'mount --bind "$1/rules" /etc/udev/rules.d && mount -t tmpfs none /run &&
                      exec umockdev-run -d "$1/devices" -- udevadm test --action=add "/sys$2"' \
        sh "$scratch" "$1" >"$scratch/out" 2>&1 || { cat "$scratch/out" >&2; fail "udevadm test failed for $1"; }
    grep -q "Reading rules file: /etc/udev/rules.d/$(basename "$rule")" "$scratch/out" \
        || { cat "$scratch/out" >&2; fail "udevadm test did not read the rule"; }
}
expect() { # device, uaccess or none, what it is
    local tags
    test_device "$1"
    tags=$(sed -n 's/^TAGS=//p' "$scratch/out")
    case "$2:$tags" in
    uaccess:*:uaccess:*|none:) ;;
    none:*:uaccess:*) fail "$3 gets the uaccess tag (tags $tags)" ;;
    none:*) ;;
    *) fail "$3 does not get the uaccess tag (tags '$tags')" ;;
    esac
    echo "udevadm test: $3: ${2/none/no uaccess}"
}
expect "$usb/1-3" uaccess "CH341A in I2C mode (1a86:5512)"
expect "$usb/1-2" none "CH341A in serial mode (1a86:5523)"
expect "$usb/1-5" uaccess "FT232H (0403:6014)"
expect "$usb/1-7" uaccess "FT2232H (0403:6010)"
expect "$usb/1-8" uaccess "FT4232H (0403:6011)"
expect "$usb/1-6" none "FT232R, a serial port only (0403:6001)"
expect "$usb/1-4/1-4:1.0/0003:10C4:EA90.0001/i2c-7/i2c-dev/i2c-7" uaccess "i2c-dev node of a CP2112's bus"
expect "$usb/1-9/1-9:1.0/i2c-8/i2c-dev/i2c-8" uaccess "i2c-dev node of an i2c-tiny-usb's bus"
expect "$usb/1-10/1-10:1.0/i2c-9/i2c-dev/i2c-9" none "i2c-dev node of a TV tuner's bus (em28xx)"
expect /devices/pci0000:00/0000:00:1f.4/i2c-0/i2c-dev/i2c-0 none "i2c-dev node of the mainboard's SMBus"
expect_module() { # adapter device, load or none, what it is
    test_device "$1"
    local loads=none
    grep -q "^run: 'kmod load i2c-dev'" "$scratch/out" && loads=load
    local says="loads i2c-dev"
    [ "$2" = load ] || says="does not load i2c-dev"
    [ "$loads" = "$2" ] || fail "$3: the rule should be one that $says"
    echo "udevadm test: $3: $says"
}
expect_module "$usb/1-4/1-4:1.0/0003:10C4:EA90.0001/i2c-7" load "a CP2112's I2C adapter"
expect_module /devices/pci0000:00/0000:00:1f.4/i2c-0 none "the mainboard's SMBus adapter"
