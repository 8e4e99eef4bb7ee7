// Bounded fuzzing of the spectrum readers, meant for the sanitizer build:
// real and small made-up files cut short at many lengths, header words set
// to huge values, random bytes changed, and random buffers, each read both
// as detected and forced into the file's own format. Every read must end
// in Ok or a message, never out of bounds, and an Ok read must be
// consistent.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "SpectrumFileCore.h"
#include "cnf_fixture.h"
#include "shared_data.h"

namespace {

std::string
SpectraFile(const char *name)
{
    std::ifstream in(SpectraDir() + name, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

/* Reads bytes as format (empty: detected) and checks the outcome's shape. */
void
Probe(const std::string &bytes, const std::string &format, const char *what)
{
    ReadRequest request;
    request.path = "fuzz.bin";
    request.format = format;
    if (format == "raw") {
	request.rawSize[0] = 16;
	request.rawSize[1] = 8;
	request.rawType = RawType::Int32;
    }
    SpectrumData data;
    SpectrumInfo info;
    ReadResult result = ReadSpectrum(request, &data, &info,
	    reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    if (result.status == ReadStatus::Failed) {
	EXPECT_FALSE(result.message.empty()) << what;
	return;
    }
    ASSERT_EQ(result.status, ReadStatus::Ok) << what;
    int columns = info.dimension == 2 || data.hasThird ? 3 : 2;
    for (int c = 1; c < columns; c++) {
	EXPECT_EQ(data.column[c].size(), data.column[0].size()) << what;
    }
    ASSERT_FALSE(info.channels.empty()) << what;
    for (long n : info.channels) {
	EXPECT_LE(n, kMaxChannelsPerAxis) << what;
    }
}

struct Seed {
    const char *name;
    std::string bytes;
    const char *format;
};

/* The real files when they are beside the checkout (a missing one among
 * them is then a failure of SeedsAreReadWhole), and always a raw block. */
std::vector<Seed>
Seeds()
{
    std::string raw(16 * 8 * 4, '\0');
    for (size_t i = 0; i < raw.size(); i += 4) {
	raw[i] = (char) (i % 7);
    }
    std::vector<Seed> seeds{{"raw", raw, "raw"}};
    if (!HaveSpectra()) {
	return seeds;
    }
    const Seed files[] = {
	{"chn", SpectraFile("Mendocino_07-10-13_Acq-10-10-13.chn"), "ortec-chn"},
	{"radware-spe", SpectraFile("demo.spe"), "radware-spe"},
	{"cnf", SpectraFile("SMP00011.CNF"), "canberra-cnf"},
	{"n42", SpectraFile("detx_background.n42"), "n42"},
	{"iec", SpectraFile("hpge_dummy_test_01.iec"), "iec1455"},
	{"mca", SpectraFile("minix_20kV_15uA_sdd.mca"), "amptek-mca"},
	{"spe", SpectraFile("SGM102432.spe"), "ortec-spe"},
    };
    seeds.insert(seeds.begin(), std::begin(files), std::end(files));
    return seeds;
}

TEST(SpectrumFuzz, SeedsAreReadWhole)
{
    SKIP_WITHOUT_SPECTRA();
    for (const Seed &seed : Seeds()) {
	ASSERT_GT(seed.bytes.size(), 0u) << seed.name;
	ReadRequest request;
	request.path = "seed";
	request.format = seed.format;
	request.rawSize[0] = 16;
	request.rawSize[1] = 8;
	SpectrumData data;
	SpectrumInfo info;
	ReadResult result = ReadSpectrum(request, &data, &info,
		reinterpret_cast<const unsigned char *>(seed.bytes.data()),
		seed.bytes.size());
	EXPECT_EQ(result.status, ReadStatus::Ok) << seed.name << result.message;
    }
}

TEST(SpectrumFuzz, Truncations)
{
    for (const Seed &seed : Seeds()) {
	size_t n = seed.bytes.size();
	std::vector<size_t> lengths;
	for (size_t k = 0; k < std::min<size_t>(n, 700); k++) {
	    lengths.push_back(k);
	}
	for (size_t k = 1; k <= 150; k++) {
	    lengths.push_back(n * k / 151);
	}
	lengths.push_back(n - 1);
	for (size_t length : lengths) {
	    std::string cut = seed.bytes.substr(0, length);
	    std::string what = std::string(seed.name) + " cut at " + std::to_string(length);
	    Probe(cut, seed.format, what.c_str());
	    Probe(cut, "", what.c_str());
	}
    }
}

TEST(SpectrumFuzz, HugeHeaderWords)
{
    const uint32_t words[] = {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0x00010001u,
	    0x0000FFFFu, 0x01000000u};
    for (const Seed &seed : Seeds()) {
	/* The header, and for .cnf the section table and acquisition block. */
	std::vector<size_t> offsets;
	for (size_t at = 0; at < 256; at += 2) {
	    offsets.push_back(at);
	}
	if (std::string(seed.name) == "cnf") {
	    for (size_t at = 2048; at < 2048 + 1024; at += 2) {
		offsets.push_back(at);
	    }
	}
	for (size_t at : offsets) {
	    for (uint32_t word : words) {
		if (at + 4 > seed.bytes.size()) {
		    continue;
		}
		std::string bytes = seed.bytes;
		for (int b = 0; b < 4; b++) {
		    bytes[at + b] = (char) (word >> (8 * b));
		}
		std::string what = std::string(seed.name) + " word at " + std::to_string(at);
		Probe(bytes, seed.format, what.c_str());
	    }
	}
    }
}

TEST(SpectrumFuzz, RandomBytesChanged)
{
    std::mt19937 random(20261218);
    for (const Seed &seed : Seeds()) {
	ASSERT_FALSE(seed.bytes.empty()) << seed.name;
	for (int round = 0; round < 150; round++) {
	    std::string bytes = seed.bytes;
	    int changes = 1 + (int) (random() % 8);
	    for (int k = 0; k < changes; k++) {
		/* Headers hold the fields that matter: aim there half the time. */
		size_t span = random() % 2 ? std::min<size_t>(bytes.size(), 4096)
			: bytes.size();
		bytes[random() % span] = (char) random();
	    }
	    std::string what = std::string(seed.name) + " round " + std::to_string(round);
	    Probe(bytes, seed.format, what.c_str());
	    Probe(bytes, "", what.c_str());
	}
    }
}

/*
 * The entry table of a .cnf, mutated the way its reader walks it: every
 * slot of the table given each type the library reads (and two it does
 * not), flags that continue or end the walk, and offsets that are 0,
 * negative as signed, at or near the end, beyond it, or another section's;
 * then each entry's length, and the acquisition's pointers. The seeds are
 * the made-up file and, when present, the real one.
 */

TEST(SpectrumFuzz, CnfEntryTables)
{
    std::vector<std::string> seeds{cnf::MakeCnf(std::vector<uint32_t>(512, 3))};
    if (HaveSpectra()) {
	seeds.push_back(SpectraFile("SMP00011.CNF"));
	/* A fuzz's find: four bytes FF at 412, an entry's high offset bytes. */
	std::string ff = seeds.back();
	ff.replace(412, 4, "\xFF\xFF\xFF\xFF");
	Probe(ff, "canberra-cnf", "cnf FF at 412");
	std::string sample = seeds.back();
	cnf::PutLE(sample, 0x130 + 10, 0x80000000u, 4);
	Probe(sample, "canberra-cnf", "cnf sample entry at 2^31");
    }
    const unsigned types[] = {0, 1, 2, 5, 0x16};
    const unsigned flags[][2] = {{0x20, 0x01}, {0, 0}, {0x40, 0}, {0x40, 0x01},
	    {0xFF, 0xFF}};
    for (const std::string &seed : seeds) {
	uint32_t size = (uint32_t) seed.size();
	std::vector<uint32_t> offsets{0, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFF00u,
		size, size - 1, size - 16, size - 128, 1u << 20};
	for (size_t entry = 112; entry < 112 + 10 * 48; entry += 48) {
	    uint32_t at = (uint32_t) seed[entry + 10] & 0xFF;
	    at |= ((uint32_t) seed[entry + 11] & 0xFF) << 8;
	    at |= ((uint32_t) seed[entry + 12] & 0xFF) << 16;
	    at |= ((uint32_t) seed[entry + 13] & 0xFF) << 24;
	    if (at != 0 && at < size) {
		offsets.push_back(at);		/* The seed's own sections. */
	    }
	}
	for (size_t slot = 0; slot < 10; slot++) {
	    size_t entry = 112 + 48 * slot;
	    for (unsigned type : types) {
		for (const auto &flag : flags) {
		    for (uint32_t offset : offsets) {
			std::string bytes = seed;
			cnf::PutEntry(bytes, entry, type, flag[0], flag[1], 512, offset);
			std::string what = "cnf of " + std::to_string(size)
				+ " bytes, entry " + std::to_string(slot) + " type "
				+ std::to_string(type) + " flags "
				+ std::to_string(flag[0]) + "/" + std::to_string(flag[1])
				+ " offset " + std::to_string(offset);
			Probe(bytes, "canberra-cnf", what.c_str());
		    }
		}
	    }
	    for (uint32_t length : {0u, 0xFFFFFFFFu}) {
		std::string bytes = seed;
		cnf::PutLE(bytes, entry + 6, length, 4);
		Probe(bytes, "canberra-cnf", "cnf entry length");
	    }
	}
	/* Several entries at once, so that one can hide or end another. */
	std::mt19937 random(412);
	for (int round = 0; round < 400; round++) {
	    std::string bytes = seed;
	    for (int k = 0; k < 4; k++) {
		const auto &flag = flags[random() % 5];
		cnf::PutEntry(bytes, 112 + 48 * (random() % 12), types[random() % 5],
			flag[0], flag[1], 512, offsets[random() % offsets.size()]);
	    }
	    std::string what = "cnf of " + std::to_string(size) + " bytes, round "
		    + std::to_string(round);
	    Probe(bytes, "canberra-cnf", what.c_str());
	}
    }
    /* The fixture's acquisition pointers: times, calibration, channels. */
    std::string fixture = seeds.front();
    for (size_t field : {34, 36, 186}) {
	for (uint32_t value : {0x7FFFu, 0x8000u, 0xFFFFu}) {
	    std::string bytes = fixture;
	    cnf::PutLE(bytes, cnf::kAcquisition + field, value, 2);
	    Probe(bytes, "canberra-cnf", "cnf acquisition pointer");
	}
    }
}

TEST(SpectrumFuzz, RandomBuffers)
{
    std::mt19937 random(7);
    const char *formats[] = {"", "ortec-chn", "radware-spe", "canberra-cnf",
	    "radware-m4b", "raw", "n42", "ortec-spe", "iec1455", "amptek-mca",
	    "text", "radware-text"};
    for (int round = 0; round < 200; round++) {
	std::string bytes(random() % 4096, '\0');
	for (char &c : bytes) {
	    c = (char) random();
	}
	if (round % 4 == 0 && bytes.size() >= 115) {
	    bytes[113] = 0x20;		/* Past the .cnf sniffing, into its checks. */
	    bytes[114] = 0x01;
	}
	for (const char *format : formats) {
	    std::string what = std::string("buffer ") + std::to_string(round) + " as " + format;
	    Probe(bytes, format, what.c_str());
	}
    }
}

} // namespace
