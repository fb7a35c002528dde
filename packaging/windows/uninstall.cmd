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
set "type=REG_SZ"
if /i "%~1"=="/machine" goto :machine
if not "%~1"=="" goto :usage
goto :read
:machine
set "scope=every user"
set "key=HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
set "machine=/M"

:read
call :query current
if not defined current goto :absent
set "value="
set "started="
set "removed="
for %%P in ("%current:;=" "%") do call :keep "%%~P"
if not defined removed goto :absent
if not defined value goto :delete
call :store
if errorlevel 1 goto :failed
echo uninstall.cmd: removed "%folder%" from GENICAM_CLPROTOCOL for %scope%.
echo GENICAM_CLPROTOCOL is now "%value%"
exit /b 0

:delete
reg delete "%key%" /v GENICAM_CLPROTOCOL /f >nul 2>&1
if errorlevel 1 goto :failed
echo uninstall.cmd: removed "%folder%" from GENICAM_CLPROTOCOL for %scope%, which listed nothing else: the variable is gone.
exit /b 0

:absent
echo uninstall.cmd: GENICAM_CLPROTOCOL for %scope% does not list "%folder%"; nothing changed.
exit /b 0

:keep
if /i "%~1"=="%folder%" (set "removed=1" & exit /b 0)
if /i "%~1"=="%folder%\" (set "removed=1" & exit /b 0)
if defined started (set "value=%value%;%~1") else (set "value=%~1")
set "started=1"
exit /b 0

:failed
echo uninstall.cmd: could not change GENICAM_CLPROTOCOL for %scope% (for every user, run it as administrator). 1>&2
exit /b 1

:usage
echo usage: uninstall.cmd [/machine] 1>&2
exit /b 2

:query
rem Reads the variable as stored for the scope (not as this window has it).
set "%~1="
for /f "tokens=1,2,*" %%A in ('reg query "%key%" /v GENICAM_CLPROTOCOL 2^>nul') do (
  if /i "%%A"=="GENICAM_CLPROTOCOL" (set "%~1=%%C" & set "type=%%B")
)
exit /b 0

:store
rem setx stores the value and tells running programs (Explorer) about it.
rem It keeps at most 1024 characters, and wine's setx stores nothing: where
rem the stored value is not the whole of it, reg writes it directly.
rem A trailing backslash would escape the closing quote.
set "argument=%value%"
if "%value:~-1%"=="\" set "argument=%value%\"
setx GENICAM_CLPROTOCOL "%argument%" %machine% >nul 2>&1
call :query stored
if "%stored%"=="%value%" exit /b 0
reg add "%key%" /v GENICAM_CLPROTOCOL /t %type% /d "%argument%" /f >nul 2>&1
if errorlevel 1 exit /b 1
call :query stored
if "%stored%"=="%value%" exit /b 0
exit /b 1
