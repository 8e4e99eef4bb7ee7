/*
 * Set2DImage.cpp --
 *
 *	The Set2DImage command: parses its words, looks up the photo image,
 *	the BLT vectors and the colours, lets RenderSpectrumImage paint the
 *	map, and only then replaces the image's content.
 */

#include "TclGlue.h"
#include "VectorLookup.h"
#include "Wave2DArgs.h"
#include "commands.h"
#include "Set2DImageCore.h"

#include <tcl.h>
#include <tk.h>
#include <bltVector.h>

#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

const char usageText[] =
    "Usage:\n"
    "  Set2DImage image vectors limits thresholds palette [-background color]\n"
    "    where:\n"
    "    - image is a photo image previously defined\n"
    "    - vectors is a list containing the {x y z} vectors of a Wave2D\n"
    "    - limits is the list {xchmin ychmin xchmax ychmax}\n"
    "    - thresholds is a Tcl list containing the z scale thresholds\n"
    "    - palette is a Tcl list containing the corresponding colors";

/*
 * Colours obtained from Tk during one call; each freed with Tk_FreeColor.
 * Room is reserved before any lookup, so that keeping a colour never
 * allocates (and so can never lose one).
 */

struct ColourList {
    std::vector<XColor *> colours;

    ColourList() = default;
    ColourList(const ColourList &) = delete;
    ColourList &operator=(const ColourList &) = delete;
    ~ColourList() {
	for (XColor *colourPtr : colours) {
	    Tk_FreeColor(colourPtr);
	}
    }
};

/*
 * Tk keeps a colour only while someone holds it, and this command frees
 * its colours before it returns: so each call would pay an X server round
 * trip per palette colour. The cache below keeps the 16-bit components
 * that Tk_GetColor answered for a word, for one main window, so that a
 * repeated palette costs no round trip. The answer cannot change while
 * that window lives, as long as its visual has fixed colours (TrueColor,
 * StaticColor, StaticGray): the server then derives the colour from the
 * name and the visual alone, the colour database does not change, and the
 * window's visual and colormap are fixed at its creation (both are part of
 * the key anyway). On a visual with writable cells an allocation may give
 * the nearest free colour, which depends on what else is allocated at that
 * moment: nothing is cached there. A word Tk does not know is never
 * cached, so it fails through Tk as before. The cache is dropped when the
 * main window is destroyed, and it is bounded: long words are not kept,
 * and a full cache starts over.
 */

struct CachedColour {
    unsigned short red, green, blue;
};

struct ColourCache {
    Tk_Window mainWindow = nullptr;	/* Owner; null: empty. */
    Display *display = nullptr;
    Colormap colormap = 0;
    Visual *visual = nullptr;
    std::unordered_map<std::string, CachedColour> colours;
};

ColourCache colourCache;

const size_t kMaxCachedColours = 4096;
const size_t kMaxCachedWordLength = 256;

void
ForgetColours(ClientData, XEvent *eventPtr)
{
    if (eventPtr->type == DestroyNotify) {
	colourCache.colours.clear();
	colourCache.mainWindow = nullptr;
    }
}

/*
 * UsableColourCache --
 *	The cache for mainWindow (emptied first if it served another window,
 *	colormap or visual), or null where answers may vary.
 */

ColourCache *
UsableColourCache(Tk_Window mainWindow)
{
    const int visualClass = Tk_Visual(mainWindow)->c_class;
    if (visualClass != TrueColor && visualClass != StaticColor
	    && visualClass != StaticGray) {
	return nullptr;
    }
    ColourCache &cache = colourCache;
    if (cache.mainWindow != mainWindow || cache.display != Tk_Display(mainWindow)
	    || cache.colormap != Tk_Colormap(mainWindow)
	    || cache.visual != Tk_Visual(mainWindow)) {
	if (cache.mainWindow != nullptr) {
	    Tk_DeleteEventHandler(cache.mainWindow, StructureNotifyMask,
		    ForgetColours, nullptr);
	}
	cache.colours.clear();
	cache.mainWindow = mainWindow;
	cache.display = Tk_Display(mainWindow);
	cache.colormap = Tk_Colormap(mainWindow);
	cache.visual = Tk_Visual(mainWindow);
	Tk_CreateEventHandler(mainWindow, StructureNotifyMask, ForgetColours,
		nullptr);
    }
    return &cache;
}

/*
 * LookUpColour --
 *	Finds the colour named by word for the main window: from the cache,
 *	or from Tk, keeping what Tk returns in colourList (freed with the
 *	list). On failure the result is "Color WORD not found" in place of
 *	Tk's message.
 */

bool
LookUpColour(Tcl_Interp *interp, Tk_Window mainWindow, ColourCache *cache,
	const char *word, ColourList &colourList, CachedColour &colour)
{
    std::string key;
    if (cache != nullptr && std::strlen(word) <= kMaxCachedWordLength) {
	key = word;
	auto found = cache->colours.find(key);
	if (found != cache->colours.end()) {
	    colour = found->second;
	    return true;
	}
    }
    colourList.colours.reserve(colourList.colours.size() + 1);
    XColor *colourPtr = Tk_GetColor(interp, mainWindow, Tk_GetUid(word));
    if (colourPtr == nullptr) {
	SetCopiedResult(interp, std::string("Color ") + word + " not found");
	return false;
    }
    colourList.colours.push_back(colourPtr);
    colour = CachedColour{colourPtr->red, colourPtr->green, colourPtr->blue};
    if (!key.empty()) {
	try {
	    if (cache->colours.size() >= kMaxCachedColours) {
		cache->colours.clear();
	    }
	    cache->colours.emplace(std::move(key), colour);
	} catch (const std::bad_alloc &) {
	    // Not kept: the next call asks Tk again.
	}
    }
    return true;
}

/*
 * Tk's colour components have 16 bits; the pixel takes their high byte,
 * which is the colour itself on every visual depth.
 */

void
StoreColour(const CachedColour &colour, unsigned char *bytes)
{
    bytes[0] = static_cast<unsigned char>(colour.red >> 8);
    bytes[1] = static_cast<unsigned char>(colour.green >> 8);
    bytes[2] = static_cast<unsigned char>(colour.blue >> 8);
}

/*
 * Set2DImageCall --
 *	The body of Set2DImageProc; may throw std::bad_alloc, which the
 *	caller turns into an error. Every resource is owned by a local record,
 *	so each return (and each throw) releases what the call obtained.
 */

int
Set2DImageCall(Tcl_Interp *interp, int argc, const char *argv[])
{
    Tk_Window mainWindow = Tk_MainWindow(interp);
    if (mainWindow == nullptr) {
	return TCL_ERROR;
    }
    if (argc < 6) {
	SetStaticResult(interp, usageText);
	return TCL_ERROR;
    }

    Tk_PhotoHandle handle = Tk_FindPhoto(interp, argv[1]);
    if (handle == nullptr) {
	SetCopiedResult(interp,
		std::string("Photo image ") + argv[1] + " doesn't exist!");
	return TCL_ERROR;
    }
    int pw = 0, ph = 0;
    Tk_PhotoGetSize(handle, &pw, &ph);

    // Set2DImage image {x y z} ...
    WordList vectorNames;
    if (SplitWords(interp, argv[2], vectorNames) != TCL_OK) {
	return TCL_ERROR;
    }
    if (vectorNames.count != 3) {
	SetStaticResult(interp, "vectors must contain 3 vector names");
	return TCL_ERROR;
    }
    Blt_Vector *vectors[3];
    for (int i = 0; i < 3; i++) {
	vectors[i] = LookupVector(interp, vectorNames.words[i]);
	if (vectors[i] == nullptr) {
	    return TCL_ERROR;
	}
    }
    const int count = vectors[0]->numValues;
    if (CheckWave2DLengths(interp, vectorNames, vectors, true) != TCL_OK) {
	return TCL_ERROR;
    }

    // ... {xchmin ychmin xchmax ychmax} ...
    int limits[4];
    if (GetChannelLimits(interp, argv[3], limits) != TCL_OK) {
	return TCL_ERROR;
    }

    // ... thresholds ...
    WordList thresholdWords;
    if (SplitWords(interp, argv[4], thresholdWords) != TCL_OK) {
	return TCL_ERROR;
    }
    if (thresholdWords.count < 1) {
	SetStaticResult(interp, "threshold list must contain at least one value");
	return TCL_ERROR;
    }
    const size_t levels = static_cast<size_t>(thresholdWords.count);
    std::vector<double> thresholds(levels);
    for (size_t k = 0; k < levels; k++) {
	if (Tcl_GetDouble(interp, thresholdWords.words[k], &thresholds[k])
		!= TCL_OK) {
	    SetCopiedResult(interp, std::string("invalid threshold entry: ")
		    + thresholdWords.words[k]);
	    return TCL_ERROR;
	}
    }

    // ... palette ...
    WordList paletteWords;
    if (SplitWords(interp, argv[5], paletteWords) != TCL_OK) {
	return TCL_ERROR;
    }
    if (static_cast<size_t>(paletteWords.count) != levels) {
	SetStaticResult(interp,
		"palette list must have the same number of items as threshold list");
	return TCL_ERROR;
    }
    ColourList colourList;
    colourList.colours.reserve(levels + static_cast<size_t>(argc - 5) / 2);
    std::vector<unsigned char> palette(levels * 3);
    ColourCache *cache = UsableColourCache(mainWindow);
    for (size_t k = 0; k < levels; k++) {
	CachedColour colour;
	if (!LookUpColour(interp, mainWindow, cache, paletteWords.words[k],
		colourList, colour)) {
	    return TCL_ERROR;
	}
	StoreColour(colour, &palette[k * 3]);
    }

    // ... ?-background color? ..., read in pairs; the last one counts.
    bool haveBackground = false;
    unsigned char background[3] = {0, 0, 0};
    for (int i = 6; i < argc; i += 2) {
	if (std::strcmp(argv[i], "-background") != 0) {
	    SetCopiedResult(interp, std::string("unknown option: ") + argv[i]);
	    return TCL_ERROR;
	}
	if (i + 1 >= argc) {
	    SetStaticResult(interp, "value for \"-background\" missing");
	    return TCL_ERROR;
	}
	CachedColour colour;
	if (!LookUpColour(interp, mainWindow, cache, argv[i + 1], colourList,
		colour)) {
	    return TCL_ERROR;
	}
	StoreColour(colour, background);
	haveBackground = true;
    }

    /*
     * Compute into scratch first; the image is touched only once the new
     * content is complete. An empty image has nothing to paint.
     */

    const size_t pixels = SpectrumImagePixels(pw, ph);
    if (pixels == 0) {
	Tk_PhotoBlank(handle);
	Tcl_ResetResult(interp);
	return TCL_OK;
    }
    if (pw > INT_MAX / 3) {
	SetStaticResult(interp, "photo image is too wide to render");
	return TCL_ERROR;
    }
    // The renderer overwrites every byte: no need to clear it here.
    std::unique_ptr<unsigned char[]> pixelBuffer(new unsigned char[pixels * 3]);

    SpectrumImageRequest request;
    request.x = vectors[0]->valueArr;
    request.y = vectors[1]->valueArr;
    request.z = vectors[2]->valueArr;
    request.count = static_cast<size_t>(count);
    request.xchmin = limits[0];
    request.ychmin = limits[1];
    request.xchmax = limits[2];
    request.ychmax = limits[3];
    request.thresholds = thresholds.data();
    request.levels = levels;
    request.palette = palette.data();
    request.background = haveBackground ? background : nullptr;
    request.pw = pw;
    request.ph = ph;
    if (!RenderSpectrumImage(request, pixelBuffer.get())) {
	SetStaticResult(interp, "not enough memory to render the image");
	return TCL_ERROR;
    }

    /*
     * The alpha offset equals the red one: the block has no alpha, so
     * every pixel is put opaque.
     */

    Tk_PhotoImageBlock block;
    block.pixelPtr = pixelBuffer.get();
    block.width = pw;
    block.height = ph;
    block.pitch = 3 * pw;
    block.pixelSize = 3;
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
    block.offset[3] = 0;

    Tk_PhotoBlank(handle);
    Tcl_ResetResult(interp);
    if (Tk_PhotoPutBlock(interp, handle, &block, 0, 0, pw, ph,
	    TK_PHOTO_COMPOSITE_OVERLAY) != TCL_OK) {
	if (*Tcl_GetStringResult(interp) == '\0') {
	    SetStaticResult(interp, "cannot put the pixels into the photo image");
	}
	return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Set2DImageProc --
 *
 *	Set2DImage image vectors limits thresholds palette ?-background color?
 *
 *	Renders the Wave2D {x y z} into the photo image as a false-colour map:
 *	each point inside the half-open channel window whose z reaches the
 *	first threshold paints its rectangle in the colour of its level; on a
 *	shared leading pixel the largest z wins.
 *
 * Results:
 *	TCL_OK with an empty result, or TCL_ERROR with a message after the
 *	first failing check.
 *
 * Side effects:
 *	Replaces the whole content of the image (never its size), on success
 *	only.
 *
 *----------------------------------------------------------------------
 */

extern "C" int
Set2DImageProc(ClientData, Tcl_Interp *interp, int argc, const char *argv[])
{
    return GuardedCommand(interp, "not enough memory to render the image",
	    "Set2DImage failed unexpectedly",
	    [&] { return Set2DImageCall(interp, argc, argv); });
}
