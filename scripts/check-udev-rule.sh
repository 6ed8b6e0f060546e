#!/bin/sh
# Runs udev's own rule engine (`udevadm test`, with every rule on this machine)
# over fake USB serial devices and checks that RULES tags the kit's port, and
# only it, for uaccess, early enough that 73-seat-late.rules grants the access.
# The devices live in a made-up /sys, in a private mount namespace where /dev,
# /run and /etc/udev/rules.d are scratch too, so nothing on this machine is
# touched; RULES is copied into that /etc/udev/rules.d unless it is installed
# already. Needs root, unshare and udevadm. Usage: check-udev-rule.sh RULES
set -eu
rules=${1:?usage: check-udev-rule.sh RULES}
rules=$(cd "$(dirname "$rules")" && pwd)/$(basename "$rules")
name=$(basename "$rules")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One case a line: name, vendor, product, serial ("-": the device has none),
# and whether the port must get the uaccess tag.
cat > "$work/cases" <<'EOF'
kit-upper       0403 6015 NI5X2K7Q yes
kit-lower       0403 6015 ni0017   yes
kit-mixed       0403 6015 nI-A     yes
kit-bare        0403 6015 Ni       yes
other-serial    0403 6015 A10KQ2NI no
no-serial       0403 6015 -        no
ft232r          0403 6001 NI5X2K7Q no
ft232h          0403 6014 NI5X2K7Q no
other-vendor    10c4 ea60 NI5X2K7Q no
EOF

# A PCI host controller with one USB device per case, each with one interface
# and its ttyUSB port, laid out as the kernel's sysfs lays out an FTDI bridge.
sys=$work/sys
hub=$sys/devices/pci0000:00/0000:00:14.0/usb1
mkdir -p "$sys/bus/usb" "$sys/bus/usb-serial" "$sys/class/tty" "$hub"
i=0
while read -r case vendor product serial expect; do
  i=$((i + 1))
  dev=$hub/1-$i
  mkdir -p "$dev"
  ln -s ../../../../../bus/usb "$dev/subsystem"
  printf 'MAJOR=189\nMINOR=%s\nDEVNAME=bus/usb/001/%03d\nDEVTYPE=usb_device\n' "$i" "$i" > "$dev/uevent"
  echo "$vendor" > "$dev/idVendor"
  echo "$product" > "$dev/idProduct"
  [ "$serial" = - ] || echo "$serial" > "$dev/serial"
  echo 1000 > "$dev/bcdDevice"
  echo FTDI > "$dev/manufacturer"
  echo "USB serial bridge" > "$dev/product"
  intf=$dev/1-$i:1.0
  mkdir -p "$intf"
  ln -s ../../../../../../bus/usb "$intf/subsystem"
  printf 'DEVTYPE=usb_interface\n' > "$intf/uevent"
  for a in bInterfaceClass bInterfaceSubClass bInterfaceProtocol; do echo ff > "$intf/$a"; done
  echo 00 > "$intf/bInterfaceNumber"
  port=$intf/ttyUSB$i
  mkdir -p "$port"
  ln -s ../../../../../../../bus/usb-serial "$port/subsystem"
  printf 'DEVTYPE=usb_serial_port\n' > "$port/uevent"
  tty=$port/tty/ttyUSB$i
  mkdir -p "$tty"
  ln -s ../../../../../../../../../class/tty "$tty/subsystem"
  printf 'MAJOR=188\nMINOR=%s\nDEVNAME=ttyUSB%s\n' "$i" "$i" > "$tty/uevent"
  echo "188:$i" > "$tty/dev"
  ln -s "../../devices/pci0000:00/0000:00:14.0/usb1/1-$i/1-$i:1.0/ttyUSB$i/tty/ttyUSB$i" "$sys/class/tty/ttyUSB$i"
  echo "$case ttyUSB$i $expect" >> "$work/ports"
done < "$work/cases"

# udevadm refuses a /sys that is not sysfs unless told this is a test.
cat > "$work/run" <<'EOF'
set -eu
work=$1 rules=$2
mount --bind "$work/sys" /sys
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /dev
for n in null:3 zero:5 random:8 urandom:9; do mknod -m 666 "/dev/${n%:*}" c 1 "${n#*:}"; done
mkdir -p /etc/udev/rules.d
mount -t tmpfs tmpfs /etc/udev/rules.d
case "$rules" in
  /lib/udev/rules.d/*|/usr/lib/udev/rules.d/*) ;;
  *) cp "$rules" /etc/udev/rules.d/ ;;
esac
while read -r case port expect; do
  SYSTEMD_DEVICE_VERIFY_SYSFS=0 udevadm test --action=add "/sys/class/tty/$port" > "$work/$case.out" 2>&1
done < "$work/ports"
SYSTEMD_DEVICE_VERIFY_SYSFS=0 udevadm test --action=add /sys/devices/pci0000:00/0000:00:14.0/usb1/1-1 \
  > "$work/usb-device.out" 2>&1
EOF
unshare --mount sh "$work/run" "$work" "$rules"

failed=0
report() { echo "$1"; [ "$2" = ok ] || { failed=1; sed 's/^/    /' "$3"; }; }

# The rule file is read, and udev has nothing to say about any of its lines.
out=$work/kit-upper.out
if ! grep -q "Reading rules file: .*/$name\$" "$out"; then
  report "udev did not read $name" fail "$out"
elif grep "$name" "$out" | grep -v -e "Reading rules file" -e "Skipping overridden file" | grep -q .; then
  report "udev complains about $name:" fail "$out"
else
  echo "ok   $name parses without a complaint"
fi

while read -r case port expect; do
  out=$work/$case.out
  tags=$(sed -n 's/^TAGS=//p' "$out")
  case "$tags" in *:uaccess:*) got=yes ;; *) got=no ;; esac
  granted=no
  grep -q "^run: 'uaccess'" "$out" && granted=yes
  if [ "$got" = "$expect" ] && [ "$granted" = "$expect" ]; then
    report "ok   $case: uaccess $expect" ok "$out"
  else
    report "FAIL $case: uaccess expected $expect, tagged $got, access granted $granted" fail "$out"
  fi
done < "$work/ports"

out=$work/usb-device.out
case "$(sed -n 's/^TAGS=//p' "$out")" in
  *:uaccess:*) report "FAIL usb-device: the kit's USB device node itself got uaccess" fail "$out" ;;
  *) report "ok   usb-device: the kit's USB device node itself gets no uaccess" ok "$out" ;;
esac

[ "$failed" = 0 ] || { echo "udev rule check FAILED"; exit 1; }
echo "udev rule check passed"
