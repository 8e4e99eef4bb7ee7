# vorlen.tcl --
#
#	The analysis layer of Vorlen, the words scripts use, as one package
#	(package require vorlen). No module here creates a widget or names a
#	view; the views and the window (ui/views/, ui/window/) are built on
#	these words. publicWords below is the documented scripting interface:
#	the README's Scripting section lists exactly these words.

package require BLT

namespace eval ::vorlen {
    variable version 1.0
    variable analysis [file dirname [file normalize [info script]]]
    # The most channels an axis may have, as the compiled readers hold it.
    variable channels [dict get [SpectrumFile formats] channels]
    variable publicWords {
	::vorlen::data::read ::vorlen::data::read1D ::vorlen::data::read2D
	::vorlen::savespectrum
	::vorlen::fitpoly ::vorlen::findpeaks ::vorlen::peaksearch
	::vorlen::fitpeaks
	::vorlen::calibrate ::vorlen::energy ::vorlen::efficiency
	::vorlen::intensity ::vorlen::channel
	::vorlen::calibration::save ::vorlen::calibration::load
	::vorlen::calibration::text ::vorlen::calibration::parse
	::vorlen::fwhm
	::vorlen::nuclides ::vorlen::lines ::vorlen::halflife ::vorlen::identify
	::vorlen::integrate ::vorlen::spectrum
	::vorlen::efficiencysource ::vorlen::efficiencypoints
	::vorlen::decayfactor ::vorlen::activity ::vorlen::mda
	::vorlen::project ::vorlen::projectinto ::vorlen::projectinfo
	::vorlen::totalprojections ::vorlen::matrixbackground
	::vorlen::symmetrise ::vorlen::gatewindows ::vorlen::gatesum
	::vorlen::session::provide ::vorlen::session::save
	::vorlen::session::open ::vorlen::session::read
	::vorlen::session::restore ::vorlen::session::fileRecord
	::vorlen::session::checkFile
	::vorlen::undo::handler ::vorlen::undo::record ::vorlen::undo::perform
	::vorlen::undo::group ::vorlen::undo::begin ::vorlen::undo::end
	::vorlen::undo::undo ::vorlen::undo::redo ::vorlen::undo::state
	::vorlen::undo::markSaved ::vorlen::undo::touch ::vorlen::undo::dirty
	::vorlen::undo::clear ::vorlen::undo::configure
	::vorlen::undo::replaying ::vorlen::undo::blocked
	::vorlen::autosave::configure ::vorlen::autosave::start
	::vorlen::autosave::stop ::vorlen::autosave::leftovers
	::vorlen::autosave::restore ::vorlen::autosave::discard
	::vorlen::autosave::now ::vorlen::autosave::status
    }
}

# In dependency order.
foreach module {numbers files vectors datafile levels calib gates coincidence
		fitcore analysis stats calibration nuclides spectra activity peaks json session undo autosave} {
    source [file join $::vorlen::analysis $module.tcl]
}
unset module

package provide vorlen $::vorlen::version
