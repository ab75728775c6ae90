#pragma once
// The fuzz targets as plain functions, for the regression test that replays their inputs.
#include <stddef.h>
#include <stdint.h>

int fuzz_response_decoder(const uint8_t* data, size_t size);
int fuzz_frame_gatherer(const uint8_t* data, size_t size);
int fuzz_request_encoder(const uint8_t* data, size_t size);
int fuzz_manifest(const uint8_t* data, size_t size);
int fuzz_signature(const uint8_t* data, size_t size);
int fuzz_touch_record(const uint8_t* data, size_t size);
int fuzz_store_products(const uint8_t* data, size_t size);
int fuzz_social_json(const uint8_t* data, size_t size);
int fuzz_font(const uint8_t* data, size_t size);
int fuzz_image(const uint8_t* data, size_t size);
