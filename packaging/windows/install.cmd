@echo off
rem Adds the CLProtocol folder beside this script to GENICAM_CLPROTOCOL, the
rem list of folders where GenICam hosts look for CLProtocol drivers.
rem   install.cmd            for the current user
rem   install.cmd /machine   for every user of the machine (as administrator)
rem Folders already listed stay as they are; the folder is added only once.
rem Programs started afterwards see the change, this window does not.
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
set "listed="
if not defined current goto :add
for %%P in ("%current:;=" "%") do (
  if /i "%%~P"=="%folder%" set "listed=1"
  if /i "%%~P"=="%folder%\" set "listed=1"
)
if defined listed goto :listed

:add
if defined current (set "value=%current%;%folder%") else (set "value=%folder%")
call :store
if errorlevel 1 goto :failed
echo install.cmd: added "%folder%" to GENICAM_CLPROTOCOL for %scope%.
echo GENICAM_CLPROTOCOL is now "%value%"
echo Programs started from now on find the driver; restart those already running.
goto :check_user

:listed
echo install.cmd: GENICAM_CLPROTOCOL for %scope% already lists "%folder%"; nothing changed.
echo GENICAM_CLPROTOCOL is "%current%"

:check_user
if not defined machine exit /b 0
rem A user's own GENICAM_CLPROTOCOL hides the machine's.
set "key=HKCU\Environment"
call :query user
if defined user echo install.cmd: note: the current user's own GENICAM_CLPROTOCOL takes the place of the machine's for this user; run install.cmd without /machine as well.
exit /b 0

:failed
echo install.cmd: could not set GENICAM_CLPROTOCOL for %scope% (for every user, run it as administrator). 1>&2
exit /b 1

:usage
echo usage: install.cmd [/machine] 1>&2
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
