# Installs what building and testing kelvo needs on a fresh Debian machine;
# sourced by demo.sh and test.sh.  groff-base checks the manual page.
kelvo_packages="cmake g++ make libgtest-dev groff-base"
kelvo_missing=""
for package in $kelvo_packages; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        kelvo_missing="$kelvo_missing $package"
done
if [ -n "$kelvo_missing" ]; then
    echo "Installing:$kelvo_missing"
    sudo_cmd=""
    [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
    $sudo_cmd apt-get update -q
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q $kelvo_missing
fi
