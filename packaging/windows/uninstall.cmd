@echo off
rem Removes the CLProtocol folder beside this script from GENICAM_CLPROTOCOL,
rem leaving every other folder listed there as it is.
rem   uninstall.cmd            for the current user
rem   uninstall.cmd /machine   for every user of the machine (as administrator)
setlocal EnableExtensions DisableDelayedExpansion
set "folder=%~dp0CLProtocol"
set "scope=the current user"
set "key=HKCU\Environment"
set "machine="
if /i "%~1"=="/machine" goto :machine
if not "%~1"=="" goto :usage
goto :read
:machine
set "scope=every user"
set "key=HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
set "machine=/M"

:read
set "current="
for /f "tokens=1,2,*" %%A in ('reg query "%key%" /v GENICAM_CLPROTOCOL 2^>nul') do (
  if /i "%%A"=="GENICAM_CLPROTOCOL" set "current=%%C"
)
if not defined current goto :absent
set "rest="
set "started="
set "removed="
for %%P in ("%current:;=" "%") do call :keep "%%~P"
if not defined removed goto :absent
if not defined rest goto :delete

rem A trailing backslash would escape the closing quote.
set "argument=%rest%"
if "%rest:~-1%"=="\" set "argument=%rest%\"
setx GENICAM_CLPROTOCOL "%argument%" %machine% >nul
if errorlevel 1 goto :failed
echo uninstall.cmd: removed "%folder%" from GENICAM_CLPROTOCOL for %scope%.
echo GENICAM_CLPROTOCOL=%rest%
exit /b 0

:delete
reg delete "%key%" /v GENICAM_CLPROTOCOL /f >nul 2>&1
if errorlevel 1 goto :failed
echo uninstall.cmd: removed "%folder%" from GENICAM_CLPROTOCOL for %scope%; it listed nothing else and is gone.
exit /b 0

:absent
echo uninstall.cmd: GENICAM_CLPROTOCOL for %scope% does not list "%folder%"; nothing changed.
exit /b 0

:keep
if /i "%~1"=="%folder%" (set "removed=1" & exit /b 0)
if /i "%~1"=="%folder%\" (set "removed=1" & exit /b 0)
if defined started (set "rest=%rest%;%~1") else (set "rest=%~1")
set "started=1"
exit /b 0

:failed
echo uninstall.cmd: could not change GENICAM_CLPROTOCOL for %scope% (for every user, run it as administrator). 1>&2
exit /b 1

:usage
echo usage: uninstall.cmd [/machine] 1>&2
exit /b 2
