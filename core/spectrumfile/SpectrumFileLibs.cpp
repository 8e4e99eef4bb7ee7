/*
 * SpectrumFileLibs.cpp --
 *
 *	Readers built on Debian's libraries: ANSI N42.42 XML through pugixml,
 *	Canberra .cnf through xylib. Both read the file whole, which these
 *	formats' sizes allow.
 */

#include "SpectrumFileInternal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <sstream>

#include <pugixml.hpp>
#include <xylib/xylib.h>

namespace {

/* Element names carry whatever namespace prefix the writer chose. */
const char *
LocalName(const pugi::xml_node &node)
{
    const char *name = node.name();
    const char *colon = std::strrchr(name, ':');
    return colon != nullptr ? colon + 1 : name;
}

pugi::xml_node
Child(const pugi::xml_node &node, const char *local)
{
    for (pugi::xml_node child : node.children()) {
	if (child.type() == pugi::node_element
		&& std::strcmp(LocalName(child), local) == 0) {
	    return child;
	}
    }
    return pugi::xml_node();
}

/*
 * The first element below root, depth first in document order, with the
 * local name Spectrum and a ChannelData. The walk follows the tree's own
 * links instead of recursing, as nesting is only bounded by the file.
 */
pugi::xml_node
FindSpectrum(const pugi::xml_node &root)
{
    pugi::xml_node node = root.first_child();
    while (node) {
	if (node.type() == pugi::node_element
		&& std::strcmp(LocalName(node), "Spectrum") == 0
		&& Child(node, "ChannelData")) {
	    return node;
	}
	if (node.first_child()) {
	    node = node.first_child();
	    continue;
	}
	while (node != root && !node.next_sibling()) {
	    node = node.parent();
	}
	if (node == root) {
	    break;
	}
	node = node.next_sibling();
    }
    return pugi::xml_node();
}

/* xs:duration such as PT639.920S or P1DT2H3M4.5S, or a plain number of seconds. */
bool
ParseDuration(std::string_view text, double *seconds)
{
    text = Trim(text);
    if (ParseDecimal(text, seconds)) {
	return true;
    }
    if (text.empty() || text[0] != 'P') {
	return false;
    }
    double total = 0;
    bool timePart = false, any = false;
    size_t i = 1;
    while (i < text.size()) {
	if (text[i] == 'T') {
	    timePart = true;
	    i++;
	    continue;
	}
	size_t b = i;
	while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) {
	    i++;
	}
	double value;
	if (i == b || i == text.size() || !ParseDecimal(text.substr(b, i - b), &value)) {
	    return false;
	}
	char unit = text[i++];
	if (unit == 'D' && !timePart) {
	    total += value * 86400;
	} else if (unit == 'H' && timePart) {
	    total += value * 3600;
	} else if (unit == 'M' && timePart) {
	    total += value * 60;
	} else if (unit == 'S' && timePart) {
	    total += value;
	} else {
	    return false;
	}
	any = true;
    }
    *seconds = total;
    return any;
}

std::vector<double>
NumberList(ReadContext &ctx, const char *text, const char *what)
{
    std::vector<double> values;
    const char *p = text;
    while (*p != '\0') {
	while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') {
	    p++;
	}
	if (*p == '\0') {
	    break;
	}
	const char *w = p;
	while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') {
	    p++;
	}
	double value;
	std::string_view word(w, (size_t) (p - w));
	if (!ParseDecimal(word, &value)) {
	    ctx.FailFile(std::string(what) + ": " + QuoteWord(word)
		    + " is not a number");
	}
	values.push_back(value);
	if (values.size() > (size_t) kMaxChannelsPerAxis + 1) {
	    ctx.FailFile(std::string(what) + ": more than "
		    + std::to_string(kMaxChannelsPerAxis) + " values");
	}
    }
    return values;
}

void
SetTime(ReadContext &ctx, const pugi::xml_node &node, double *seconds)
{
    if (node && !ParseDuration(node.child_value(), seconds)) {
	ctx.FailFile(std::string(LocalName(node)) + ": "
		+ QuoteWord(node.child_value()) + " is not a duration");
    }
}

/* The counts of a ChannelData element, CountedZeroes expanded. */
void
ReadChannelData(ReadContext &ctx, const pugi::xml_node &channelData)
{
    std::string compression = channelData.attribute("compressionCode").value();
    if (compression.empty()) {
	compression = channelData.attribute("Compression").value();
    }
    bool counted = compression == "CountedZeroes";
    if (!compression.empty() && !counted && compression != "None") {
	ctx.FailFile("ChannelData compression " + Quote(compression)
		+ " is not known");
    }
    std::vector<double> values = NumberList(ctx, channelData.child_value(),
	    "ChannelData");
    DoubleArray *out = ctx.data.column;
    for (size_t i = 0; i < values.size(); i++) {
	double count = values[i];
	double repeat = 1;
	if (counted && count == 0) {
	    if (i + 1 == values.size()) {
		ctx.FailFile("ChannelData: CountedZeroes ends with a 0 and no count");
	    }
	    repeat = values[++i];
	    if (repeat < 0 || repeat != std::floor(repeat)) {
		ctx.FailFile("ChannelData: CountedZeroes needs a whole number of zeros");
	    }
	}
	if ((double) out[1].size() + repeat > (double) kMaxChannelsPerAxis) {
	    ctx.FailFile("more than " + std::to_string(kMaxChannelsPerAxis)
		    + " channels");
	}
	for (long k = 0; k < (long) repeat; k++) {
	    out[0].Push((double) out[1].size());
	    out[1].Push(count);
	}
    }
    if (out[1].size() == 0) {
	ctx.FailFile("ChannelData holds no counts");
    }
}

void
ReadEnergyCalibration(ReadContext &ctx, const pugi::xml_node &root,
	const pugi::xml_node &spectrum)
{
    /* 2011/2012: a reference to a top-level EnergyCalibration. */
    const char *reference = spectrum.attribute("energyCalibrationReference").value();
    if (*reference != '\0') {
	for (pugi::xml_node node : root.children()) {
	    if (std::strcmp(LocalName(node), "EnergyCalibration") != 0
		    || std::strcmp(node.attribute("id").value(), reference) != 0) {
		continue;
	    }
	    if (pugi::xml_node c = Child(node, "CoefficientValues")) {
		ctx.info.calibration = NumberList(ctx, c.child_value(),
			"CoefficientValues");
	    } else if (pugi::xml_node b = Child(node, "EnergyBoundaryValues")) {
		std::vector<double> edges = NumberList(ctx, b.child_value(),
			"EnergyBoundaryValues");
		std::vector<double> channels(edges.size());
		for (size_t i = 0; i < channels.size(); i++) {
		    channels[i] = (double) i - 0.5;	/* A channel's low edge. */
		}
		ctx.info.calibration = FitLine(channels, edges);
	    }
	    return;
	}
	ctx.FailFile("energyCalibrationReference " + Quote(reference)
		+ " names no EnergyCalibration");
    }
    /* 2006: Calibration[@Type='Energy']/Equation/Coefficients. */
    for (pugi::xml_node node : spectrum.children()) {
	if (std::strcmp(LocalName(node), "Calibration") == 0
		&& std::strcmp(node.attribute("Type").value(), "Energy") == 0) {
	    if (pugi::xml_node c = Child(Child(node, "Equation"), "Coefficients")) {
		ctx.info.calibration = NumberList(ctx, c.child_value(),
			"Coefficients");
	    }
	    return;
	}
    }
}

/* The nearest element at or above node with a child of this name. */
pugi::xml_node
FromAncestors(pugi::xml_node node, const char *local)
{
    for (; node; node = node.parent()) {
	if (pugi::xml_node found = Child(node, local)) {
	    return found;
	}
    }
    return pugi::xml_node();
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * ReadN42 --
 *
 *	ANSI N42.42 XML, 2006 (N42InstrumentData) or 2011/2012
 *	(RadInstrumentData). The first spectrum with channel data is read;
 *	its times, start and energy calibration are looked for where each
 *	edition puts them.
 *
 *----------------------------------------------------------------------
 */

void
ReadN42(ReadContext &ctx)
{
    std::string text = ctx.source.ReadAll();
    pugi::xml_document doc;
    pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size(),
	    pugi::parse_default, pugi::encoding_auto);
    if (!parsed) {
	ctx.FailFile(std::string("not well-formed XML at byte ")
		+ std::to_string(parsed.offset) + ": " + parsed.description());
    }
    std::string().swap(text);
    pugi::xml_node root = doc.document_element();
    std::string rootName = LocalName(root);
    if (rootName != "RadInstrumentData" && rootName != "N42InstrumentData") {
	ctx.FailFile("an XML file whose root " + Quote(rootName)
		+ " is not an N42 one");
    }
    pugi::xml_node spectrum = FindSpectrum(root);
    if (!spectrum) {
	ctx.FailFile("an N42 file with no spectrum");
    }
    ReadChannelData(ctx, Child(spectrum, "ChannelData"));

    pugi::xml_node measurement = spectrum.parent();
    SetTime(ctx, Child(spectrum, "LiveTimeDuration"), &ctx.info.livetime);
    SetTime(ctx, Child(spectrum, "LiveTime"), &ctx.info.livetime);
    SetTime(ctx, Child(measurement, "RealTimeDuration"), &ctx.info.realtime);
    SetTime(ctx, Child(spectrum, "RealTime"), &ctx.info.realtime);
    pugi::xml_node start = FromAncestors(spectrum, "StartDateTime");
    if (!start) {
	start = FromAncestors(spectrum, "StartTime");
    }
    ctx.info.start = std::string(Trim(start.child_value()));
    ctx.info.title = std::string(Trim(Child(spectrum, "Remark").child_value()));
    ReadEnergyCalibration(ctx, root, spectrum);
    ctx.info.dimension = 1;
    ctx.info.channels = {(long) ctx.data.column[1].size()};
}

namespace {

uint32_t
LE32(const std::string &s, size_t at)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data()) + at;
    return (uint32_t) p[3] << 24 | (uint32_t) p[2] << 16 | (uint32_t) p[1] << 8 | p[0];
}

unsigned
LE16(const std::string &s, size_t at)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data()) + at;
    return (unsigned) (p[1] << 8 | p[0]);
}

/*
 * CheckCnfLayout --
 *
 *	Walks the section table the way xylib does and refuses a file in
 *	which a field the library reads lies outside the file, so that the
 *	library is only handed files it reads in bounds. The library steps
 *	through 48-byte entries from byte 112 and stops at one whose two
 *	flag bytes are both nonzero and not 20 01, or once it has an
 *	acquisition, a sample, a type-2 entry and a data section; an
 *	all-zero entry does not stop it, so the walk may run on into the
 *	sections. It takes its times from the first acquisition (type 0)
 *	entry with a nonzero offset and its calibration from the last
 *	acquisition entry walked (the first when that one's offset is 0),
 *	its sample from the first sample (type 1) entry with a nonzero
 *	offset, and takes those offsets as signed: one of 2^31 or more reads
 *	before its buffer. Data (type 5) entries it tries in turn until one
 *	points at a data section; entries pointing at garbage occur, so
 *	those are passed over here too, unless negative as signed, which the
 *	library does not always survive.
 */

const uint32_t kNegativeOffset = 0x80000000u;

/* The count bytes from offset lie inside the file. */
bool
InFile(uint32_t offset, size_t count, size_t size)
{
    return offset < kNegativeOffset && offset <= size && count <= size - offset;
}

bool
SectionHeader(const std::string &file, uint32_t offset, unsigned type)
{
    return (unsigned char) file[offset] == type
	    && (unsigned char) file[offset + 1] == 0x20;
}

/* The entries of the table the library reads. */
struct CnfTable {
    size_t acquisitionEntry = 0;	/* Table positions; 0: none. */
    size_t calibrationEntry = 0;
    size_t sampleEntry = 0;
    uint32_t acquisition = 0, calibration = 0, sample = 0;
    bool typeTwo = false;
    uint32_t data = 0;			/* The first data section; 0: none. */
    size_t negativeDataEntry = 0;	/* One tried before it, at 2^31 or more. */
};

CnfTable
WalkCnfTable(const std::string &file)
{
    size_t size = file.size();
    CnfTable table;
    for (size_t entry = 112; entry + 48 <= size; entry += 48) {
	unsigned flag1 = (unsigned char) file[entry + 1];
	unsigned flag2 = (unsigned char) file[entry + 2];
	if (flag1 != 0 && flag2 != 0 && !(flag1 == 0x20 && flag2 == 0x01)) {
	    break;
	}
	unsigned type = (unsigned char) file[entry];
	uint32_t at = LE32(file, entry + 10);
	if (type == 0) {
	    table.calibrationEntry = entry;
	    table.calibration = at;
	    if (at != 0 && table.acquisitionEntry == 0) {
		table.acquisitionEntry = entry;
		table.acquisition = at;
	    }
	} else if (at == 0) {
	    continue;
	} else if (type == 1 && table.sampleEntry == 0) {
	    table.sampleEntry = entry;
	    table.sample = at;
	} else if (type == 2) {
	    table.typeTwo = true;
	} else if (type == 5 && table.data == 0) {
	    if (at >= kNegativeOffset) {
		table.negativeDataEntry = table.negativeDataEntry != 0
			? table.negativeDataEntry : entry;
	    } else if (InFile(at, 2, size) && SectionHeader(file, at, 5)) {
		table.data = at;
	    }
	}
	if (table.acquisitionEntry != 0 && table.sampleEntry != 0
		&& table.typeTwo && table.data != 0) {
	    break;
	}
    }
    if (table.calibration == 0) {
	table.calibrationEntry = table.acquisitionEntry;
	table.calibration = table.acquisition;
    }
    return table;
}

[[noreturn]] void
FailOutside(ReadContext &ctx, const char *what, size_t entry)
{
    ctx.FailFile(std::string("damaged: its section table's ") + what
	    + " entry at byte " + std::to_string(entry)
	    + " points outside the file");
}

void
CheckCnfLayout(ReadContext &ctx, const std::string &file)
{
    size_t size = file.size();
    CnfTable table = WalkCnfTable(file);
    if (table.acquisitionEntry == 0) {
	ctx.FailFile("not a readable Canberra .cnf (no acquisition section)");
    }
    if (!InFile(table.acquisition, 512, size)) {
	FailOutside(ctx, "acquisition", table.acquisitionEntry);
    }
    if (!SectionHeader(file, table.acquisition, 0)) {
	ctx.FailFile("not a readable Canberra .cnf (its acquisition entry "
		"points at no acquisition section)");
    }
    size_t at = table.acquisition;
    size_t calib = LE16(file, at + 34), times = LE16(file, at + 36);
    size_t channels = 256 * (size_t) LE16(file, at + 186);
    if (at + 48 + times + 1 + 24 > size) {
	ctx.FailFile("damaged: its acquisition section points beyond the file");
    }
    /*
     * The calibration lies at the acquisition's pointer from the last
     * entry, which is held to a whole acquisition section as well.
     */
    if (!InFile(table.calibration, std::max<size_t>(512, 48 + 32 + calib + 36 + 16),
	    size)) {
	if (table.calibrationEntry == table.acquisitionEntry) {
	    ctx.FailFile("damaged: its acquisition section points beyond the file");
	}
	FailOutside(ctx, "acquisition", table.calibrationEntry);
    }
    if (channels == 0 || channels > (size_t) kMaxChannelsPerAxis) {
	ctx.FailFile("declares " + std::to_string(channels)
		+ " channels; 1 to " + std::to_string(kMaxChannelsPerAxis)
		+ " can be read");
    }
    /* Its title and description end 128 bytes from its start. */
    if (table.sampleEntry != 0 && !InFile(table.sample, 128, size)) {
	FailOutside(ctx, "sample", table.sampleEntry);
    }
    if (table.negativeDataEntry != 0) {
	FailOutside(ctx, "data", table.negativeDataEntry);
    }
    if (table.data == 0 || !InFile(table.data, 512 + 4 * channels, size)) {
	ctx.FailFile("not a readable Canberra .cnf (no data section holding its "
		+ std::to_string(channels) + " channels)");
    }
}

/* "Thu, 2011-09-08 08:04:38" as ISO 8601. */
std::string
CnfStart(const std::string &text)
{
    size_t comma = text.find(", ");
    std::string iso = comma == std::string::npos ? text : text.substr(comma + 2);
    size_t blank = iso.find(' ');
    if (blank != std::string::npos) {
	iso[blank] = 'T';
    }
    return iso;
}

double
MetaNumber(const xylib::MetaData &meta, const char *key)
{
    double value;
    if (meta.has_key(key) && ParseDecimal(Trim(meta.get(key)), &value)) {
	return value;
    }
    return std::nan("");
}

} // namespace

bool
LooksLikeCnf(std::string_view head, unsigned long long size)
{
    return size >= 112 + 48 && head.size() >= 115
	    && (unsigned char) head[113] == 0x20 && (unsigned char) head[114] == 0x01;
}

/*
 *----------------------------------------------------------------------
 *
 * ReadCanberraCnf --
 *
 *	Canberra's CAM files through xylib, after CheckCnfLayout. xylib
 *	gives the counts and, as its first column, the energy of each
 *	channel with the polynomial applied at index + 1; the coefficients
 *	are taken back from that column (its metadata rounds them to six
 *	digits) as the polynomial in the index, so that it applies to the
 *	x values read like every other calibration.
 *
 *----------------------------------------------------------------------
 */

void
ReadCanberraCnf(ReadContext &ctx)
{
    std::string file = ctx.source.ReadAll();
    CheckCnfLayout(ctx, file);
    /*
     * The data set is made and loaded here rather than by load_string,
     * which loses it when loading throws.
     */
    std::unique_ptr<xylib::DataSet> set;
    try {
	const xylib::FormatInfo *format = static_cast<const xylib::FormatInfo *>(
		xylib_get_format_by_name("canberra_cnf"));
	if (format == nullptr) {
	    ctx.FailFile("xylib lacks its Canberra .cnf reader");
	}
	set.reset(format->ctor());
	std::istringstream stream(file);
	set->load_data(stream, "");
    } catch (const ReadFailure &) {
	throw;
    } catch (const std::bad_alloc &) {
	throw;
    } catch (const std::exception &error) {
	ctx.FailFile(std::string("not a readable Canberra .cnf: ") + error.what());
    }
    std::string().swap(file);
    if (!set || set->get_block_count() < 1) {
	ctx.FailFile("a Canberra .cnf with no spectrum");
    }
    const xylib::Block *block = set->get_block(0);
    int n = block->get_point_count();
    if (n < 1 || n > kMaxChannelsPerAxis || block->get_column_count() < 2) {
	ctx.FailFile("a Canberra .cnf with " + std::to_string(n) + " channels");
    }
    const xylib::Column &energy = block->get_column(1);
    const xylib::Column &counts = block->get_column(2);
    DoubleArray *out = ctx.data.column;
    out[0].Resize((size_t) n);
    out[1].Resize((size_t) n);
    for (int i = 0; i < n; i++) {
	out[0][(size_t) i] = i;
	out[1][(size_t) i] = counts.get_value(i);
	if (!std::isfinite(out[1][(size_t) i])) {
	    ctx.FailFile("channel " + std::to_string(i) + " is not a finite number");
	}
    }

    const xylib::MetaData &meta = block->meta;
    ctx.info.livetime = MetaNumber(meta, "live time (s)");
    ctx.info.realtime = MetaNumber(meta, "real time (s)");
    if (meta.has_key("date and time")) {
	ctx.info.start = CnfStart(meta.get("date and time"));
    }
    if (meta.has_key("title") && !Trim(meta.get("title")).empty()) {
	ctx.info.title = std::string(Trim(meta.get("title")));
    } else if (meta.has_key("description")) {
	ctx.info.title = std::string(Trim(meta.get("description")));
    }
    if (meta.has_key("energy calib 1") && n >= 3) {
	/* The quadratic through the first, middle and last channel. */
	double x0 = 0, x1 = n / 2, x2 = n - 1;
	double v0 = energy.get_value(0), v1 = energy.get_value(n / 2),
		v2 = energy.get_value(n - 1);
	double d01 = (v1 - v0) / (x1 - x0), d12 = (v2 - v1) / (x2 - x1);
	double c2 = (d12 - d01) / (x2 - x0);
	double c1 = d01 - c2 * (x0 + x1);
	/* Float terms evaluated in double: noise below 1e-12 of a term is none. */
	if (std::fabs(c2) < 1e-12 * (std::fabs(c1) + 1e-300)) {
	    c2 = 0;
	    c1 = (v2 - v0) / (x2 - x0);
	}
	ctx.info.calibration = {v0, c1, c2};
    }
    ctx.info.dimension = 1;
    ctx.info.channels = {(long) n};
}
