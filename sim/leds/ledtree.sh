#!/usr/bin/env bash
# Seeds below <root> the LED and PWM files that the indicator daemon drives on a board:
# the pca963x brightness files, the three status LEDs and the buzzer's pwmchip0.
# usage: ledtree.sh <root> [belcor|tarvik]
set -euo pipefail
root=${1:?usage: ledtree.sh <root> [belcor|tarvik]}
board=${2:-belcor}
leds=$root/sys/class/leds
case "$board" in
tarvik) pca=(rfid-red rfid-green rfid-blue outlet-red outlet1-green outlet1-blue outlet2-green outlet2-blue) ;;
*) pca=(rfid-red rfid-green outlet1-red outlet1-green outlet1-blue outlet2-red outlet2-green outlet2-blue) ;;
esac
for led in "${pca[@]}"; do
    mkdir -p "$leds/pca963x:$led"
    [ -e "$leds/pca963x:$led/brightness" ] || echo 0 >"$leds/pca963x:$led/brightness"
done
for led in user_red user_green backend; do
    mkdir -p "$leds/$led"
    for attr in brightness trigger; do
        [ -e "$leds/$led/$attr" ] || echo 0 >"$leds/$led/$attr"
    done
done
mkdir -p "$root/sys/class/pwm/pwmchip0/pwm0"
touch "$root/sys/class/pwm/pwmchip0/export"
