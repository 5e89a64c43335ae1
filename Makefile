# Two commands do everything: `make run` and `make test`. Both install what is missing first.
BUILD    ?= build
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
PACKAGES := cmake g++ make pkg-config qt6-base-dev libblkid-dev fonts-dejavu-core fonts-dejavu-extra \
            qt6-translations-l10n desktop-file-utils dpkg-dev file
# What only the tests need: real file systems and shares they start themselves (exFAT, NTFS,
# FAT32 in a User-Mode Linux guest, sshfs through sshd, an rclone mount, Samba through GVFS), the
# desktop's trash client, the checkers of the package's metadata, a screen reader's view of the
# window (AT-SPI on a virtual X server) and its place on screens of a size and work area the
# tests choose (xprop sets the work area), and a notification server (dunst) on a private session
# bus. None of it is a Depends of the package.
TEST_PACKAGES := exfat-fuse exfatprogs ntfs-3g dosfstools acl attr e2fsprogs fuse3 \
            openssh-server openssh-client sshfs samba smbclient gvfs gvfs-backends gvfs-fuse \
            gvfs-daemons dbus trash-cli user-mode-linux kmod dmsetup appstream at-spi2-core \
            python3-pyatspi python3-fusepy xvfb xauth x11-utils rsync libglib2.0-bin lintian rclone dunst
SUDO     := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)

.PHONY: run test build deps bench package screenshot clean

run: build
	./$(BUILD)/velmora

test: PACKAGES += $(TEST_PACKAGES)
test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# Installs only the packages that are not there yet, so a set-up machine runs no apt-get at all.
deps:
	@missing="$$(for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; \
	done)"; \
	if [ -n "$$missing" ]; then \
	    echo "Installing:" $$missing; \
	    $(SUDO) apt-get update && \
	    DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y --no-install-recommends $$missing; \
	fi

# The README's pictures of the windows, made offscreen by the program's own code, the main
# window also at twice the scale.
screenshot: build
	QT_QPA_PLATFORM=offscreen ./$(BUILD)/make_screenshot docs
	QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=2 ./$(BUILD)/make_screenshot docs

clean:
	rm -rf $(BUILD)

# The Debian package, from the install rules; dpkg-shlibdeps (dpkg-dev) works out its Depends.
package: build
	cd $(BUILD) && cpack
	@echo "Package:" $$(ls -t $(BUILD)/velmora_*.deb | head -n 1)

# Velmora against cp, mv and ls on fresh fixtures, rsync and gio beside them where installed;
# BENCH_ARGS picks cases or rounds
# (make bench BENCH_ARGS="--rounds 3 list-").
bench: build
	./$(BUILD)/velmora_bench $(BENCH_ARGS)
