.PHONY: deps build run test bench
deps:
	bash scripts/deps.sh
build: deps
	bash scripts/build.sh
run:
	bash scripts/run.sh
test:
	bash scripts/test.sh
bench: build
	bash -c 'source scripts/toolchain.sh && npm run bench'
