# The README's commands: `make run` and `make test`. Each installs what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)

FUZZ_SECONDS ?= 60

.PHONY: run test test-clang deb bench screenshot deps configure build clean fuzz hankel-scan

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMBLOR_WARNINGS_AS_ERRORS=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	scripts/run $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole suite built with clang as well (warnings as errors there too).
test-clang: deps
	cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DTAMBLOR_WARNINGS_AS_ERRORS=ON
	cmake --build build-clang -j $(JOBS)
	ctest --test-dir build-clang --output-on-failure -j $(JOBS)

# The Debian package, tamblor_VERSION_ARCH.deb here: a release build of the two programs (no
# tests), packed by CPack from the install rules, its dependencies found by dpkg-shlibdeps.
# Install it with `sudo apt-get install ./tamblor_*.deb`.
deb: deps
	cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMBLOR_BUILD_TESTS=OFF -DTAMBLOR_WARNINGS_AS_ERRORS=ON
	cmake --build build-deb -j $(JOBS)
	rm -f tamblor_*.deb build-deb/tamblor_*.deb
	cd build-deb && cpack -G DEB
	cp build-deb/tamblor_*.deb .

clean:
	rm -rf $(BUILD) build-asan build-bench build-fuzz build-clang build-deb tamblor_*.deb

screenshot: build
	scripts/screenshot $(BUILD) docs/screenshot.png

# Benchmarks (not part of the tests): Google Benchmark runs plus the numpy/scipy peer, compared.
bench:
	scripts/install-deps --bench
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMBLOR_BUILD_BENCH=ON -DTAMBLOR_BUILD_TESTS=OFF
	cmake --build build-bench -j $(JOBS)
	build-bench/model_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true --benchmark_out=build-bench/model.json --benchmark_out_format=json
	QT_QPA_PLATFORM=offscreen build-bench/press_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true --benchmark_out=build-bench/press.json --benchmark_out_format=json
	/usr/bin/python3 bench/peer_numpy.py > build-bench/peer.json
	/usr/bin/python3 bench/compare.py build-bench/model.json build-bench/press.json build-bench/peer.json | tee build-bench/summary.md
	# The figures beyond the press, each printed as Google Benchmark prints it.
	for b in directivity drive radiation3d optimise fit; do \
	    QT_QPA_PLATFORM=offscreen build-bench/$${b}_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true --benchmark_out=build-bench/$$b.json --benchmark_out_format=json || exit 1; \
	done

# libFuzzer targets (clang, ASan, UBSan), each run FUZZ_SECONDS from its seed corpus in fuzz/corpus.
fuzz: deps
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DTAMBLOR_FUZZ=ON -DTAMBLOR_BUILD_TESTS=OFF
	cmake --build build-fuzz --target fuzzers -j $(JOBS)
	scripts/fuzz build-fuzz $(FUZZ_SECONDS)

# The fitted Hankel function against 40-digit values at about 300 000 arguments (a minute or so).
hankel-scan: configure
	scripts/install-deps --scan
	cmake --build $(BUILD) --target hankel_points -j $(JOBS)
	/usr/bin/python3 scripts/hankel-scan $(BUILD)/scripts/hankel_points
